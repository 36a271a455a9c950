# URL parser and scope (quorvi_url)
