// SPDX-License-Identifier: Apache-2.0

// Turns a QARV schema into an editable form. The page's controls are the
// only state: `read()` walks them to rebuild the message on every call, and
// `mark()` paints validation errors onto the fields that caused them.
//
// The pure pieces (choosing a field's kind, what an empty control reads,
// date-time conversion) are exported apart from the builders so that they
// can be checked without a page.

import { pretty } from './json-text.js';
import { resolveRef } from './schema-loader.js';
import { isPlainObject } from './util.js';
import { explain } from './validate.js';
import { el } from './view-helpers.js';

/**
 * @typedef {Map<string, string[]>} ErrorMap messages by path, as `byPath` gives them
 *
 * @typedef {Object} Field
 * @property {HTMLElement} el
 * @property {() => unknown} read       current value; undefined leaves the field out of its parent
 * @property {(errors: ErrorMap, path: string) => boolean} mark
 *   paints the messages for `path` and below; whether anything there is in error
 * @property {(path: string) => import('./validate.js').ValidationError[]} unreadable
 *   the fields at `path` and below whose text does not parse, so that what
 *   `read` gives (their last good value) is not what they show
 *
 * @typedef {Object} FieldOptions
 * @property {string} [name]
 * @property {boolean} [required]
 * @property {() => void} [onChange]   called on every edit
 *
 * @typedef {'object'|'raw'|'array'|'list'|'bool'|'number'|'text'} FieldKind
 */

/**
 * Which kind of field renders `schema` (after its reference is followed),
 * and whether null is allowed.
 * @param {import('./schema-loader.js').Schema} root
 * @param {import('./schema-loader.js').Schema} schema
 * @param {unknown} value the initial value, consulted only when the schema names no type
 * @returns {{node: object, kind: FieldKind, nullable: boolean}}
 */
export function fieldKind(root, schema, value) {
  const resolved = resolveRef(root, schema);
  const node = isPlainObject(resolved) ? resolved : {};
  const types = node.type === undefined ? [] : [].concat(node.type);
  const nullable = types.includes('null');
  let primary = types.find((t) => t !== 'null');
  if (primary === undefined) {
    if (node.properties) primary = 'object';
    else if (node.items) primary = 'array';
    else if (Array.isArray(value)) primary = 'array';
    else if (isPlainObject(value)) primary = 'object';
    else if (typeof value === 'number') primary = 'number';
    else if (typeof value === 'boolean') primary = 'boolean';
    else primary = 'string';
  }
  let kind;
  if (primary === 'object') kind = node.properties ? 'object' : 'raw';
  else if (primary === 'array') kind = node.items ? 'array' : 'list';
  else if (primary === 'boolean') kind = 'bool';
  else if (primary === 'number') kind = 'number';
  else kind = 'text';
  return { node, kind, nullable };
}

/**
 * What an empty text or number control reads: null when nullable, the
 * kind's zero when required (so the validator reports the length, pattern
 * or minimum rather than a missing member), else undefined (left out).
 * @param {'text'|'number'} kind
 * @param {{nullable: boolean, required: boolean}} flags
 * @returns {null | '' | 0 | undefined}
 */
export function emptyReading(kind, { nullable, required }) {
  if (nullable) return null;
  if (required) return kind === 'number' ? 0 : '';
  return undefined;
}

/**
 * The value of a number control's text: the number, or the text itself
 * when it is no number, so the validator reports its type.
 * @param {string} text non-empty
 * @returns {number | string}
 */
export function numberFromText(text) {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? n : text;
}

/**
 * The small meta text of a scalar field's label: "pattern, max 120, min 3, >= 1".
 * @param {import('./schema-loader.js').Schema} node
 * @returns {string}
 */
export function labelMeta(node) {
  const parts = [];
  if (node.pattern !== undefined) parts.push('pattern');
  if (node.maxLength !== undefined) parts.push(`max ${node.maxLength}`);
  if (node.minLength > 0) parts.push(`min ${node.minLength}`);
  if (node.minimum !== undefined) parts.push(`>= ${node.minimum}`);
  return parts.join(', ');
}

/**
 * The label of an array's add button: "+ Add participant" for "participants".
 * @param {string} name
 * @returns {string}
 */
export function addLabel(name) {
  return '+ Add ' + (name ? name.replace(/s$/, '') : 'item');
}

/**
 * A free-list entry's value: its text parsed as JSON where that works.
 * @param {string} text
 * @returns {unknown}
 */
export function parseEntry(text) {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/**
 * The text a date-and-time picker shows for a date-time value: the
 * browser's local time, to the second (milliseconds only when present);
 * empty when the value is no date.
 * @param {unknown} value
 * @returns {string}
 */
export function localDateTimeText(value) {
  if (typeof value !== 'string' || value === '') return '';
  const when = new Date(value);
  if (Number.isNaN(when.getTime())) return '';
  const two = (n) => String(n).padStart(2, '0');
  const ms = when.getMilliseconds();
  return (
    `${String(when.getFullYear()).padStart(4, '0')}-${two(when.getMonth() + 1)}-${two(when.getDate())}` +
    `T${two(when.getHours())}:${two(when.getMinutes())}:${two(when.getSeconds())}` +
    (ms ? '.' + String(ms).padStart(3, '0') : '')
  );
}

/**
 * What a date-time field reads. Untouched, it gives back exactly the text
 * it was given: a reply copies the request's head into its references, and
 * the requesting node links the two by comparing head texts, so rewriting
 * "+01:00" as "Z" would orphan the reply. Once edited, it reads the picker's
 * local time as UTC with milliseconds and "Z"; text that does not parse is
 * returned as it stands.
 * @param {{pickerText: string, original: unknown, edited: boolean}} state
 * @returns {string | undefined} undefined for an empty picker (the caller applies the empty rule)
 */
export function dateTimeReading({ pickerText, original, edited }) {
  if (!edited && typeof original === 'string') return original;
  if (pickerText === '') return undefined;
  const when = new Date(pickerText);
  return Number.isNaN(when.getTime()) ? pickerText : when.toISOString();
}

/**
 * Builds the field for `schema` within `root`, filled from `value`.
 * @param {import('./schema-loader.js').Schema} root the whole schema, for references
 * @param {import('./schema-loader.js').Schema} schema the node to render
 * @param {unknown} value the initial value; undefined starts empty
 * @param {FieldOptions} [options]
 * @returns {Field}
 */
export function buildField(root, schema, value, options = {}) {
  const opts = { name: '', required: false, onChange: () => {}, ...options };
  const { node, kind, nullable } = fieldKind(root, schema, value);
  const ctx = { root, node, value, nullable, ...opts };
  switch (kind) {
    case 'object':
      return objectField(ctx);
    case 'raw':
      return rawField(ctx);
    case 'array':
      return arrayField(ctx);
    case 'list':
      return listField(ctx);
    case 'bool':
      return boolField(ctx);
    case 'number':
      return numberField(ctx);
    default:
      return textField(ctx);
  }
}

// ---- scalar fields ----

function labelRow({ name, required, node }) {
  const meta = labelMeta(node);
  return el(
    'div',
    { class: 'f-label' },
    el('span', { class: 'f-name', text: name || '(item)' }),
    required ? el('span', { class: 'f-req', text: '*' }) : null,
    meta ? el('span', { class: 'f-meta', text: meta }) : null,
    node.description ? el('div', { class: 'f-hint', text: node.description }) : null,
  );
}

function scalarField(ctx, control, readValue) {
  const wrapper = el('div', { class: 'field field-scalar', 'data-name': ctx.name }, labelRow(ctx), control);
  return {
    el: wrapper,
    read: readValue,
    mark: (errors, path) => markControl(control, errors.get(path), control, ctx.node),
    unreadable: () => [],
  };
}

function textField(ctx) {
  const { node, value, onChange } = ctx;
  if (Array.isArray(node.enum)) return enumField(ctx);
  if (node.format === 'date') {
    const input = el('input', { type: 'date', class: 'f-input' });
    input.value = typeof value === 'string' ? value.slice(0, 10) : '';
    listen(input, ['input', 'change'], onChange);
    return scalarField(ctx, input, () => textReading(ctx, input.value));
  }
  if (node.format === 'date-time') return dateTimeField(ctx);
  const long = node.maxLength > 120;
  const input = long
    ? el('textarea', { class: 'f-input', rows: '3' })
    : el('input', { type: 'text', class: 'f-input', spellcheck: 'false' });
  if (node.pattern !== undefined) input.title = node.pattern;
  input.value = typeof value === 'string' ? value : '';
  listen(input, ['input', 'change'], onChange);
  return scalarField(ctx, input, () => textReading(ctx, input.value));
}

function textReading(ctx, text) {
  return text === '' ? emptyReading('text', ctx) : text;
}

/**
 * The entries of a choice list: whether it starts with the empty entry, and
 * the values after it. null in the enum is the empty entry, not a value.
 * @param {unknown[]} values the schema's enum
 * @param {unknown} current the loaded value, kept selectable when outside the list
 * @param {{nullable: boolean, required: boolean}} flags
 * @returns {{empty: boolean, choices: string[]}}
 */
export function enumChoices(values, current, { nullable, required }) {
  const withNull = values.includes(null);
  const choices = values.filter((v) => v !== null).map(String);
  // A loaded value outside the list stays selectable instead of being
  // silently replaced by the first entry; the validator reports it.
  if (typeof current === 'string' && current !== '' && !choices.includes(current)) choices.push(current);
  return { empty: withNull || nullable || !required, choices };
}

function enumField(ctx) {
  const { node, value, onChange } = ctx;
  const select = el('select', { class: 'f-input' });
  const { empty, choices } = enumChoices(node.enum, value, ctx);
  if (empty) select.append(el('option', { value: '', text: '(none)' }));
  for (const choice of choices) select.append(el('option', { value: choice, text: choice }));
  select.value = typeof value === 'string' ? value : '';
  if (select.selectedIndex < 0) select.selectedIndex = 0;
  listen(select, ['input', 'change'], onChange);
  // The empty entry of an enum that lists null composes JSON null.
  const emptyIsNull = node.enum.includes(null);
  return scalarField(ctx, select, () => (select.value === '' && emptyIsNull ? null : textReading(ctx, select.value)));
}

function dateTimeField(ctx) {
  const { value, onChange } = ctx;
  const input = el('input', { type: 'datetime-local', class: 'f-input', step: '1' });
  input.value = localDateTimeText(value);
  let edited = false;
  listen(input, ['input', 'change'], () => {
    edited = true;
    onChange();
  });
  return scalarField(ctx, input, () => {
    const reading = dateTimeReading({ pickerText: input.value, original: value, edited });
    return reading === undefined ? emptyReading('text', ctx) : reading;
  });
}

function numberField(ctx) {
  const { node, value, onChange } = ctx;
  const input = el('input', {
    type: 'number',
    class: 'f-input',
    min: node.minimum,
    step: node.multipleOf > 0 ? node.multipleOf : 'any',
  });
  input.value = typeof value === 'number' ? String(value) : '';
  listen(input, ['input'], onChange);
  return scalarField(ctx, input, () =>
    input.value === '' ? emptyReading('number', ctx) : numberFromText(input.value),
  );
}

function boolField(ctx) {
  const { name, node, value, onChange } = ctx;
  const box = el('input', { type: 'checkbox', class: 'f-check' });
  box.checked = value === true;
  listen(box, ['change'], onChange);
  const wrapper = el(
    'div',
    { class: 'field field-bool', 'data-name': name },
    el('label', { class: 'f-bool' }, box, el('span', { class: 'f-name', text: name || '(flag)' })),
    node.description ? el('div', { class: 'f-hint', text: node.description }) : null,
  );
  return {
    el: wrapper,
    read: () => box.checked,
    mark: (errors, path) => markControl(box, errors.get(path), box.parentElement, node),
    unreadable: () => [],
  };
}

// ---- containers ----

function legend(text, required, description) {
  return el(
    'legend',
    null,
    el('span', { class: 'f-name', text }),
    required ? el('span', { class: 'f-req', text: '*' }) : null,
    description ? el('span', { class: 'f-hint', text: description }) : null,
  );
}

function objectField(ctx) {
  const { root, node, value, nullable, name, required, onChange } = ctx;
  const source = isPlainObject(value) ? value : {};
  const requiredNames = Array.isArray(node.required) ? node.required : [];
  const children = Object.entries(node.properties).map(([key, sub]) => ({
    key,
    field: buildField(root, sub, source[key], {
      name: key,
      required: requiredNames.includes(key),
      onChange,
    }),
  }));
  const body = el('div', { class: 'f-children' }, children.map((c) => c.field.el));
  const set = el('fieldset', { class: 'field field-object', 'data-name': name }, legend(name || 'record', required, node.description));
  let nullBox = null;
  if (nullable) {
    nullBox = el('input', { type: 'checkbox', class: 'f-check' });
    nullBox.checked = value === null;
    body.hidden = nullBox.checked;
    listen(nullBox, ['change'], () => {
      body.hidden = nullBox.checked;
      onChange();
    });
    set.append(el('label', { class: 'f-null' }, nullBox, 'set to null'));
  }
  set.append(body);
  const isNull = () => nullBox !== null && nullBox.checked;
  return {
    el: set,
    read() {
      if (isNull()) return null;
      const out = {};
      for (const { key, field } of children) {
        const v = field.read();
        if (v !== undefined) out[key] = v;
      }
      return out;
    },
    mark(errors, path) {
      let bad = markOwn(set, errors.get(path));
      for (const { key, field } of children) {
        if (isNull()) field.mark(kNoErrors, `${path}/${key}`);
        else bad = field.mark(errors, `${path}/${key}`) || bad;
      }
      set.classList.toggle('has-error', bad);
      return bad;
    },
    unreadable(path) {
      if (isNull()) return [];
      return children.flatMap(({ key, field }) => field.unreadable(`${path}/${key}`));
    },
  };
}

function arrayField(ctx) {
  const { root, node, value, name, required, onChange } = ctx;
  const items = [];
  const list = el('div', { class: 'f-items' });
  const add = (initial) => {
    const field = buildField(root, node.items, initial, { onChange });
    const card = el('div', { class: 'f-item' });
    const item = { field, card };
    card.append(
      el(
        'div',
        { class: 'f-item-bar' },
        el('span', { class: 'f-item-no', text: '#' + (items.length + 1) }),
        el('button', {
          type: 'button',
          class: 'btn btn-small',
          text: 'Remove',
          onclick: () => {
            items.splice(items.indexOf(item), 1);
            card.remove();
            onChange();
          },
        }),
      ),
      field.el,
    );
    items.push(item);
    list.append(card);
  };
  if (Array.isArray(value)) value.forEach(add);
  const set = el(
    'fieldset',
    { class: 'field field-array', 'data-name': name },
    legend(name || 'items', required, node.description),
    list,
    el('button', {
      type: 'button',
      class: 'btn btn-small f-add',
      text: addLabel(name),
      onclick: () => {
        add(undefined);
        onChange();
      },
    }),
  );
  return {
    el: set,
    read: () => items.map((i) => i.field.read()).filter((v) => v !== undefined),
    mark(errors, path) {
      let bad = markOwn(set, errors.get(path));
      let index = 0;
      for (const { field } of items) {
        // Indexes count only the items that read a value, as the validator sees them.
        if (field.read() === undefined) field.mark(kNoErrors, '');
        else bad = field.mark(errors, `${path}/${index++}`) || bad;
      }
      set.classList.toggle('has-error', bad);
      return bad;
    },
    unreadable(path) {
      let index = 0;
      return items.flatMap(({ field }) => (field.read() === undefined ? [] : field.unreadable(`${path}/${index++}`)));
    },
  };
}

function listField(ctx) {
  const { node, value, nullable, name, required, onChange } = ctx;
  const entries = [];
  const list = el('div', { class: 'f-entries' });
  const add = (initial) => {
    const input = el('input', { type: 'text', class: 'f-input', spellcheck: 'false' });
    if (initial !== undefined) input.value = typeof initial === 'string' ? initial : JSON.stringify(initial);
    listen(input, ['input', 'change'], onChange);
    const row = el('div', { class: 'f-entry' });
    const entry = { input, row };
    row.append(
      input,
      el('button', {
        type: 'button',
        class: 'btn btn-small',
        text: '×',
        title: 'Remove entry',
        onclick: () => {
          entries.splice(entries.indexOf(entry), 1);
          row.remove();
          onChange();
        },
      }),
    );
    entries.push(entry);
    list.append(row);
  };
  if (Array.isArray(value)) value.forEach(add);
  const set = el(
    'fieldset',
    { class: 'field field-array', 'data-name': name },
    legend(name || 'items', required, node.description || 'free list (values parsed as JSON when possible)'),
    list,
    el('button', {
      type: 'button',
      class: 'btn btn-small f-add',
      text: '+ Add entry',
      onclick: () => {
        add(undefined);
        onChange();
      },
    }),
  );
  return {
    el: set,
    read() {
      if (entries.length === 0) return nullable ? null : [];
      return entries.map((e) => parseEntry(e.input.value));
    },
    mark(errors, path) {
      let bad = markOwn(set, errors.get(path));
      entries.forEach(({ row, input }, i) => {
        bad = markControl(input, errors.get(`${path}/${i}`), row, node) || bad;
      });
      set.classList.toggle('has-error', bad);
      return bad;
    },
    // An entry that is no JSON reads as its text, which is what it shows.
    unreadable: () => [],
  };
}

function rawField(ctx) {
  const { node, value, nullable, name, required, onChange } = ctx;
  const startText = value !== undefined ? pretty(value) : nullable ? 'null' : '{}';
  let lastGood = parseEntryOr(startText, nullable ? null : {});
  /** Why the text does not parse; empty while it does. */
  let parseError = '';
  const area = el('textarea', { class: 'f-json', rows: '5', spellcheck: 'false' });
  area.value = startText;
  const status = el('span', { class: 'f-json-status' });
  const description = (node.description ? node.description : '') + ' — free-form JSON';
  const set = el('fieldset', { class: 'field field-raw', 'data-name': name }, legend(name || 'object', required, description), status, area);
  listen(area, ['input'], () => {
    try {
      lastGood = JSON.parse(area.value);
      parseError = '';
      status.textContent = '';
    } catch (err) {
      parseError = err.message;
      status.textContent = 'invalid JSON';
    }
    onChange();
  });
  return {
    el: set,
    read: () => lastGood,
    mark: (errors, path) => markControl(area, errors.get(path), area, node),
    unreadable: (path) => (parseError ? [{ path, message: 'invalid JSON: ' + parseError }] : []),
  };
}

function parseEntryOr(text, fallback) {
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

// ---- marking ----

const kNoErrors = new Map();

// Paints one control, with its message line right after `anchor` (the
// control itself unless a row holds it): the messages in words where the
// schema allows, the validator's own text in the tooltip. The focused
// control stays clean, since a half-typed value is no error yet; the views
// mark again when the focus moves on. Reports whether the control's path
// is in error.
function markControl(control, messages, anchor, node) {
  const inError = Boolean(messages && messages.length);
  const show = inError && control.ownerDocument.activeElement !== control;
  control.classList.toggle('f-invalid', show);
  const next = anchor.nextElementSibling;
  let line = next && next.classList.contains('field-error') ? next : null;
  if (show) {
    if (!line) {
      line = el('div', { class: 'field-error' });
      anchor.after(line);
    }
    line.textContent = messages.map((message) => explain(message, node)).join(' · ');
    line.title = messages.join('\n');
  } else if (line) line.remove();
  return inError;
}

// A container's own messages stand right after its legend.
function markOwn(set, messages) {
  const legendEl = set.firstElementChild;
  let line = legendEl.nextElementSibling;
  if (!(line && line.classList.contains('field-error'))) line = null;
  if (messages && messages.length) {
    if (!line) {
      line = el('div', { class: 'field-error' });
      legendEl.after(line);
    }
    line.textContent = messages.join(' · ');
    return true;
  }
  if (line) line.remove();
  return false;
}

function listen(target, events, handler) {
  for (const type of events) target.addEventListener(type, handler);
}
