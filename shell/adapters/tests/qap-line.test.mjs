import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decode, encode, RawId } from '../qap-line.mjs';

test('an id a number cannot hold is answered with the digits it came with', () => {
  for (const [line, id] of [
    ['{"jsonrpc":"2.0","id":18446744073709551615,"method":"session/cancel"}', '18446744073709551615'],
    // Only the top-level member counts, wherever it stands and whatever the strings hold.
    [
      '{"params":{"id":1,"text":"\\"id\\":2"},"method":"shutdown", "id" : 18446744073709551614}',
      '18446744073709551614',
    ],
    ['{"id":7,"method":"initialize","params":{"id":18446744073709551615}}', 7],
    ['{"id":"abc","method":"initialize"}', 'abc'],
    ['{"method":"session/cancel","params":{"id":18446744073709551615}}', undefined],
  ]) {
    const message = decode(line);
    assert.deepEqual(message.id instanceof RawId ? message.id.text : message.id, id, line);
  }
  for (const line of ['not json', '[1]', 'null', '3']) assert.equal(decode(line), null, line);
});

test('answers keep "jsonrpc" first and the id as sent', () => {
  const id = new RawId('18446744073709551615');
  assert.equal(
    encode({ id, result: { stopReason: 'cancelled' } }),
    '{"jsonrpc":"2.0","id":18446744073709551615,"result":{"stopReason":"cancelled"}}',
  );
  assert.equal(encode({ id, result: {} }), '{"jsonrpc":"2.0","id":18446744073709551615,"result":{}}');
  assert.equal(encode({ id: 3, result: {} }), '{"jsonrpc":"2.0","id":3,"result":{}}');
});
