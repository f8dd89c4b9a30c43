// SPDX-License-Identifier: Apache-2.0

// How long text is cut into blocks and how JSON text is coloured, without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { jsonPieces, pointerRange } from '../../web/js/json-text.js';
import { textBlocks } from '../../web/js/code-view.js';

const slices = (text, blocks) => blocks.map((b) => text.slice(b.start, b.end));

test('blocks cut after every so many lines and give the text back whole', () => {
  const rows = [
    ['', 2, 8, []],
    ['a', 2, 8, [['a', 1, true]]],
    ['a\nb\nc', 2, 8, [['a\nb\n', 2, true], ['c', 1, true]]],
    ['a\nb\n', 2, 8, [['a\nb\n', 2, true]]],
    ['a\n\n\n\n', 3, 8, [['a\n\n\n', 3, true], ['\n', 1, true]]],
    // A line over the limit goes into pieces of its own, between whole blocks.
    ['ab\n' + 'x'.repeat(10) + '\ncd', 5, 4, [['ab\n', 1, true], ['xxxx', 1, false], ['xxxx', 1, false], ['xx\n', 1, false], ['cd', 1, true]]],
    ['x'.repeat(8), 5, 4, [['xxxx', 1, false], ['xxxx', 1, false]]],
    ['x'.repeat(4) + '\n', 5, 4, [['xxxx', 1, false], ['\n', 1, false]]],
  ];
  for (const [text, maxLines, maxChars, want] of rows) {
    const blocks = Array.from(textBlocks(text, maxLines, maxChars));
    const why = JSON.stringify([text, maxLines, maxChars]);
    assert.deepEqual(blocks.map((b, i) => [slices(text, blocks)[i], b.lines, b.whole]), want, why);
    assert.equal(slices(text, blocks).join(''), text, why);
  }
});

test('half a million lines cut into blocks in one pass', () => {
  const text = JSON.stringify({ readings: new Array(500000).fill(0) }, null, 2);
  const blocks = Array.from(textBlocks(text));
  assert.equal(slices(text, blocks).join(''), text);
  assert.ok(blocks.every((b) => b.whole && b.lines <= 400));
});

test('JSON text is cut into keys, strings, numbers and literals', () => {
  const text = '{\n  "a": -1.5e3,\n  "b" : ["x\\"y", true, null],\n  "c": "k:"\n}';
  const pieces = jsonPieces(text);
  assert.equal(pieces.map((p) => p.text).join(''), text);
  assert.deepEqual(
    pieces.filter((p) => p.kind).map((p) => [p.kind, p.text]),
    [
      ['j-key', '"a"'],
      ['j-num', '-1.5e3'],
      ['j-key', '"b"'],
      ['j-str', '"x\\"y"'],
      ['j-lit', 'true'],
      ['j-lit', 'null'],
      ['j-key', '"c"'],
      ['j-str', '"k:"'],
    ],
  );
});

test('a JSON Pointer finds its member in JSON text, from the name to the end of the value', () => {
  const message = { head: { error_code: 'zz', 'a/b~c': 1, 'k"}': [1, { x: '}]"' }] }, record: { list: [10, [20, 21], { deep: null }] }, '': 'empty name' };
  const compact = '{"q":"x","head":{"error_code":"zz"}}';
  const rows = [
    // [text, pointer, what the range holds, or null]
    [JSON.stringify(message, null, 2), '/head/error_code', '"error_code": "zz"'],
    [JSON.stringify(message, null, 2), '/head/a~1b~0c', '"a/b~c": 1'],
    [JSON.stringify(message, null, 2), '/head/k"}/1/x', '"x": "}]\\""'],
    [JSON.stringify(message, null, 2), '/record/list/1/0', '20'],
    [JSON.stringify(message, null, 2), '/record/list/2', '{\n        "deep": null\n      }'],
    [JSON.stringify(message, null, 2), '/', '"": "empty name"'],
    [JSON.stringify(message), '/head/k"}', '"k\\"}":[1,{"x":"}]\\""}]'],
    [compact, '/head', '"head":{"error_code":"zz"}'],
    [compact, '', compact],
    [' 42 ', '', '42'],
    ['{"\\u0041": true}', '/A', '"\\u0041": true'],
    [compact, '/head/missing', null],
    [compact, '/q/0', null],
    [JSON.stringify(message), '/record/list/3', null],
    [JSON.stringify(message), '/record/list/01', null],
    [JSON.stringify(message), '/record/list/-', null],
    [compact, 'head', null],
  ];
  for (const [text, pointer, want] of rows) {
    const range = pointerRange(text, pointer);
    assert.equal(range && text.slice(range.start, range.end), want, `${pointer} in ${text.slice(0, 40)}`);
  }
});

test('a pointer near the end of a megabyte is found in one scan', () => {
  const message = { record: { readings: new Array(200000).fill(7), last: 'here' } };
  const text = JSON.stringify(message, null, 2);
  const range = pointerRange(text, '/record/last');
  assert.equal(text.slice(range.start, range.end), '"last": "here"');
  const item = pointerRange(text, '/record/readings/199999');
  assert.equal(text.slice(item.start, item.end), '7');
});
