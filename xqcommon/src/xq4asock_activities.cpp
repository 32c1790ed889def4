// What a consumer does with each message a producer connection sends.
