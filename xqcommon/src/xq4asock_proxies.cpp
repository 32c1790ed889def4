// The diagnostic-context proxies through which a consumer re-logs a
// producer's events with the connection's constants.
