// Starts the S3 server for the cloud file system's end-to-end test: on
// 127.0.0.1 with a port the system picks, files under the given folder, one
// bucket, path-style bucket names and HTTPS with the given certificate and
// key. Prints the port, then serves until it is told to stop.
'use strict';
const fs = require('fs');
const S3rver = require('s3rver');

const [directory, bucket, certFile, keyFile] = process.argv.slice(2);
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  vhostBuckets: false,
  configureBuckets: [{ name: bucket }],
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
});
server.run().then(
  (address) => process.stdout.write(`${address.port}\n`),
  (err) => {
    process.stderr.write(`${err}\n`);
    process.exit(1);
  },
);
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.close().finally(() => process.exit(0)));
