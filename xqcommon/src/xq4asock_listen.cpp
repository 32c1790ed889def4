// The consumer's listen thread, which serves every producer connection.
