// Connected producers: one record per producer connection of a consumer.
