// Starts the S3-compatible test server on a free loopback port.
// Usage: node s3rver-run.js <data directory> <bucket>...
// Prints "PORT <n>" once listening; exits when its standard input closes, so a test
// that dies never leaves the server behind.
'use strict';
const S3rver = require('@20minutes/s3rver');

const [directory, ...buckets] = process.argv.slice(2);
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  allowMismatchedSignatures: false,
  configureBuckets: buckets.map((name) => ({ name })),
});

server.run().then(
  (address) => {
    process.stdout.write(`PORT ${address.port}\n`);
    process.stdin.on('data', () => {});
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
  },
  (err) => {
    process.stderr.write(`s3rver: ${err.message}\n`);
    process.exit(1);
  },
);
