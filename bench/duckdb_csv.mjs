// Joins CSV files into one .csv with DuckDB at its defaults (all cores, sniffed types, a
// header once), for compare_tools.sh. Names travel as bound values, never inside the SQL.
//   node duckdb_csv.mjs NODE_PREFIX OUT.csv FILE...
// NODE_PREFIX is the folder `npm install --prefix` put @duckdb/node-api into.
import { createRequire } from 'node:module';
import path from 'node:path';

const [prefix, out, ...files] = process.argv.slice(2);
if (!prefix || !out || files.length === 0) {
    console.error('usage: duckdb_csv.mjs NODE_PREFIX OUT.csv FILE...');
    process.exit(2);
}
// read_csv expands every name as a glob, so "a[1].csv" would read "a1.csv".
const globbed = files.find((f) => /[*?[]/.test(f));
if (globbed) {
    console.error(`duckdb_csv.mjs: ${globbed}: read_csv would take this name as a pattern`);
    process.exit(2);
}
const require = createRequire(path.resolve(prefix, 'package.json'));
const { DuckDBInstance, listValue, LIST, VARCHAR } = require('@duckdb/node-api');

const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run('COPY (SELECT * FROM read_csv($files)) TO $out',
                     { files: listValue(files), out },
                     { files: LIST(VARCHAR), out: VARCHAR });
connection.closeSync();
instance.closeSync();
