# URL parser and scope tests
