# Exchange tests against real loopback servers
