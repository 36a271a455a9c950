# Exchange, client table, workers (quorvi_relay)
