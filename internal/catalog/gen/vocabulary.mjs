// SPDX-License-Identifier: Apache-2.0

// The building blocks every QARV schema shares: the recurring patterns, field
// makers for the protocol's conventions, and the envelope with its head,
// participant and key definitions. families.mjs describes the bodies with
// these; generate.mjs assembles the files.

export const VERSION = '1.3.0';
export const SCHEMA_BASE = `https://qarv.example/schema/${VERSION}/`;
export const META_SCHEMA = 'https://json-schema.org/draft/2020-12/schema';

export const ID_TEXT = String.raw`^[0-9A-Za-z.,;:%&$#*_/\-+ !?(){}\[\]@~=]*$`;
export const TYPE_CODE = '^[A-Z]*$';
export const LOWER_WORD = '^[a-z]*$';
export const HEX_CODE = '^[0-9A-F]{6}$';
export const VERSION_URL = String.raw`^https?:\/\/(?:www\.)?[-a-zA-Z0-9@:%._\+~#=]{1,256}\.[a-zA-Z0-9()]{1,63}\b(?:[-a-zA-Z0-9()@:%_\+.~#?&\/=]*)$`;
export const SEMVER = String.raw`^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$`;
export const PARSED_KEY = String.raw`^\/?.*$`;
export const PARSED_CODE = '^#?[0-9a-fA-F]{6}$';
// Upper-case words joined by dots: "LIMIT.AC.KW.MAX".
export const DOT_SIGN = String.raw`^[A-Z][A-Z0-9_]*(?:\.[A-Z0-9_]+)*$`;
// A dot-notated key, or "//" and a path naming an input or output of
// hardware, software or a module: "//system/hardware/status/kwh".
export const DOT_KEY = String.raw`^(?:[A-Z][A-Z0-9_]*(?:\.[A-Z0-9_]+)*|\/\/[a-z0-9_\-]+(?:\/[a-z0-9_\-.]+)*)$`;
export const PROTOCOL_KEY = String.raw`^(?=.{2,50}$)[a-z0-9]+(?:\.[a-z0-9]+)*$`;
export const KID = '^[0-9a-f]{16}$';
export const COUNTRY_CODE = '^[A-Z]{2}$';
export const CURRENCY = '^[A-Z]{3}$';
export const CLOCK_TIME = '^(?:[01][0-9]|2[0-3]):[0-5][0-9]$';
export const SHA256_HEX = '^[0-9a-f]{64}$';

const MODULE_TYPES = 'TMH, TEH, TAH, TRH, MSP, CPO, LMP, FMP, ESP, SMS, SAS, CSU, CCU, LIU, LDU, RIU, RDU, SMG, SML, EMU, GMU, BMU, ELM, CTL, PSU, DEV';
const ID_NOTATION = 'one upper-case letter, a colon and the identification (E EVSE or EMA id, D domain, P private, I internal, G GUID, H hash, N numeric, M metering location, S smart meter, F Ferris meter, C contract, V vehicle, X not defined)';

// --- field makers -----------------------------------------------------------
// Each returns a fresh object, so the generated files never share structure.

function withNull(type, nullable) {
  return nullable ? [type, 'null'] : type;
}

// Options shared by the makers: nullable, default, examples, $comment.
function finish(schema, { nullable, ...rest } = {}) {
  if (nullable) schema.type = withNull(schema.type, true);
  for (const [key, value] of Object.entries(rest)) {
    if (value !== undefined) schema[key] = value;
  }
  return schema;
}

export function idText(description, { min = 3, max = 120, ...options } = {}) {
  return finish({ type: 'string', description, minLength: min, maxLength: max, pattern: ID_TEXT }, options);
}

// Free text of a person (names, labels, messages), limited to the id text
// characters so that every module can show and store it.
export function text(description, { min = 0, max = 250, ...options } = {}) {
  return finish({ type: 'string', description, minLength: min, maxLength: max, pattern: ID_TEXT }, options);
}

export function typeCode(description, options = {}) {
  return finish({ type: 'string', description, minLength: 3, maxLength: 3, pattern: TYPE_CODE }, options);
}

// Id notation: one upper-case letter, a colon and the identification.
export function moduleId(description, options = {}) {
  return idText(description, options);
}

export function sign(description, options = {}) {
  const { max = 50, ...rest } = options;
  return finish({ type: 'string', description, minLength: 3, maxLength: max, pattern: DOT_SIGN }, rest);
}

export function oneOf(description, values, options = {}) {
  const values_ = options.nullable ? [...values, null] : values;
  return finish({ type: 'string', description, enum: values_ }, options);
}

export function hexCode(description, options = {}) {
  return finish({ type: 'string', description, pattern: HEX_CODE }, options);
}

export function udt(description, options = {}) {
  return finish({ type: 'string', description, format: 'date-time' }, options);
}

export function date(description, options = {}) {
  return finish({ type: 'string', description, format: 'date' }, options);
}

export function whole(description, { min, max, ...options } = {}) {
  const schema = { type: 'number', description, multipleOf: 1 };
  if (min !== undefined) schema.minimum = min;
  if (max !== undefined) schema.maximum = max;
  return finish(schema, options);
}

export function decimal(description, { min, max, ...options } = {}) {
  const schema = { type: 'number', description };
  if (min !== undefined) schema.minimum = min;
  if (max !== undefined) schema.maximum = max;
  return finish(schema, options);
}

export function flag(description, options = {}) {
  return finish({ type: 'boolean', description }, options);
}

export function kid(description, options = {}) {
  return finish({ type: 'string', description, pattern: KID }, options);
}

export function object(description, properties, required = [], options = {}) {
  return finish({ type: 'object', description, properties, required }, options);
}

export function list(description, items, options = {}) {
  const { min, max, ...rest } = options;
  const schema = { type: 'array', description, items };
  if (min !== undefined) schema.minItems = min;
  if (max !== undefined) schema.maxItems = max;
  return finish(schema, rest);
}

// An object from dot-notated keys (or "//" paths) to values of `value`.
export function dotMap(description, value, options = {}) {
  return finish({
    type: 'object',
    description,
    patternProperties: { [DOT_KEY]: value },
    additionalProperties: false,
  }, options);
}

// An object keyed by ids (id text) with values of `value`.
export function idMap(description, value, options = {}) {
  return finish({
    type: 'object',
    description,
    propertyNames: { minLength: 3, maxLength: 120, pattern: ID_TEXT },
    additionalProperties: value,
  }, options);
}

export function ref(name, extra = {}) {
  return { $ref: `#/$defs/${name}`, ...extra };
}

// A value of a dot-notated parameter: parameters carry text, numbers,
// switches, or null for "not set".
export function parameterValue(description) {
  return { type: ['string', 'number', 'boolean', 'null'], description, maxLength: 250 };
}

// --- the envelope -----------------------------------------------------------

export function definitionHead() {
  return {
    type: 'object',
    description: 'unified head informations',
    properties: {
      record_type: idText('Message family, e.g. "ping"; a request and its response carry the same value', { min: 3, max: 50 }),
      record_direction: {
        type: 'string',
        description: '"request", "response" or "internal" (a module\'s own report, e.g. an internal error)',
        minLength: 3,
        maxLength: 8,
        pattern: LOWER_WORD,
      },
      record_udt: udt('When the message was made: universal date-time with offset, e.g. "2018-07-27T14:30:07+01:00"'),
      record_pagination: {
        type: 'number',
        description: 'Sequence number of the sender, from 1 upward without end',
        minimum: 1,
        multipleOf: 1,
      },
      record_version: {
        type: 'string',
        description: 'Protocol version (Semantic Versioning 2.0.0)',
        minLength: 5,
        maxLength: 10,
        pattern: SEMVER,
        default: VERSION,
      },
      origin_type: typeCode(`Module type of the sender: ${MODULE_TYPES}`),
      origin_id: moduleId(`Id of the sender in id notation: ${ID_NOTATION}`),
      target_type: typeCode('Module type of the receiver'),
      target_id: moduleId('Id of the receiver'),
      context_type: {
        type: ['string', 'null'],
        description: 'Process context: CRG charge, ENG energy control, MNT maintenance, INF inform, DRR data request record, TFF tariff; may be empty',
        minLength: 0,
        maxLength: 3,
        pattern: TYPE_CODE,
      },
      context_id: idText('Id of the process, e.g. "G:" and a GUID; may be empty', { min: 0, nullable: true }),
      error_code: hexCode('Outcome code of the message: six upper-case hexadecimal digits, class, detailed status and the module\'s own status; "000000" is no error, "FFFFFF" an unknown error', { default: '000000' }),
      error_text: idText('Optional error text', { min: 0, nullable: true }),
    },
    required: [
      'record_type', 'record_direction', 'record_udt', 'record_pagination', 'record_version',
      'origin_type', 'origin_id', 'target_type', 'target_id', 'context_type', 'context_id', 'error_code',
    ],
  };
}

export function definitionParticipant() {
  return {
    type: 'object',
    description: 'unified participant informations',
    properties: {
      participant_type: typeCode(`Module type of the participant: ${MODULE_TYPES}`),
      participant_id: moduleId(`Id of the participant in id notation: ${ID_NOTATION}`),
      participant_perms: {
        type: ['array', 'null'],
        description: 'Rights or functions of participation, e.g. "read", "control", "push", "broker"',
        items: { type: 'string', minLength: 3, maxLength: 10, pattern: LOWER_WORD },
      },
      forwarder_type: typeCode('Type of the module that forwards for the participant', { nullable: true }),
      forwarder_id: moduleId('Id of the forwarder', { nullable: true }),
      approver_type: typeCode('Type of the module that approved the participant', { nullable: true }),
      approver_id: moduleId('Id of the approver', { nullable: true }),
    },
    required: ['participant_type', 'participant_id', 'participant_perms', 'approver_type', 'approver_id'],
  };
}

export function definitionKey() {
  return {
    type: 'object',
    description: 'unified key informations',
    properties: {
      key_id: kid('Key id: the first 16 lower-case hexadecimal digits of the SHA-256 of the public key\'s SubjectPublicKeyInfo'),
      key_usage: oneOf('What the key is used for', ['SIGN', 'TLS', 'ENCRYPT']),
      key_type: oneOf('Key family', ['EC', 'RSA'], { default: 'EC' }),
      key_curve: oneOf('Curve of an EC key', ['P-256', 'P-384', 'P-521'], { default: 'P-384', nullable: true }),
      key_algorithm: oneOf('JWS algorithm the key signs with', ['ES256', 'ES384', 'ES512', 'RS256'], { default: 'ES384' }),
      key_status: oneOf('State of the key', ['ACTIVE', 'PENDING', 'REVOKED', 'EXPIRED'], { default: 'ACTIVE' }),
      public_key_pem: {
        type: 'string',
        description: 'The public key as PEM ("-----BEGIN PUBLIC KEY-----", SubjectPublicKeyInfo)',
        minLength: 100,
        maxLength: 4000,
        pattern: '^-----BEGIN PUBLIC KEY-----',
      },
      valid_from: udt('Start of the key\'s validity'),
      valid_until: udt('End of the key\'s validity; null when open-ended', { nullable: true }),
      certificate_fingerprint: {
        type: ['string', 'null'],
        description: 'SHA-256 fingerprint of the certificate that carries the key, lower-case hexadecimal pairs joined by colons',
        pattern: '^[0-9a-f]{2}(?::[0-9a-f]{2}){31}$',
      },
    },
    required: ['key_id', 'key_usage', 'key_type', 'key_algorithm', 'key_status', 'public_key_pem', 'valid_from'],
  };
}

function qarvField() {
  return {
    type: ['string', 'null'],
    description: 'URL of the protocol\'s version information',
    maxLength: 120,
    pattern: VERSION_URL,
    default: SCHEMA_BASE,
  };
}

function parsedField() {
  return {
    type: ['object', 'null'],
    description: 'Outcome per parsed element of the request: "record", "participants", "references" and each record element in slash notation ("record/ping", "record/item_values/[0]/item_id"), with an error code; "000000" parsed without error, "FFFFFF" an unknown area',
    propertyNames: { pattern: PARSED_KEY },
    additionalProperties: { type: 'string', pattern: PARSED_CODE },
  };
}

function participantsField() {
  return {
    type: ['array', 'null'],
    description: 'Parties to the process or communication',
    items: ref('definition_participant'),
  };
}

function referencesField(isResponse) {
  const field = {
    type: ['array', 'null'],
    description: isResponse
      ? 'The request answered (first) and earlier process steps that this message refers to'
      : 'Earlier messages or process steps that this message refers to',
    items: {
      description: 'A referenced message',
      properties: {
        reference_id: idText('The receiver\'s own id for the referenced message, carried forward with its head in later process steps; may be empty', { min: 0, nullable: true }),
        head: ref('definition_head', { description: 'The referenced message\'s head, copied one to one' }),
        jws: {
          type: ['object', 'null'],
          description: 'Signature information of the referenced message (typ, crv, alg, kid, signature); carried where a deployment asks for it',
        },
      },
      required: ['reference_id', 'head'],
    },
  };
  if (isResponse) field.minItems = 1;
  return field;
}

// One schema file. `record` is the record's schema (already with its
// description); `defs` the names of the shared definitions the file carries.
export function schemaFile(name, { record, isResponse, defs, comment }) {
  const title = `qarv ${name} schema`;
  const definitions = { definition_head: definitionHead, definition_participant: definitionParticipant, definition_key: definitionKey };
  const file = {
    $id: `${SCHEMA_BASE}${name}.json`,
    $schema: META_SCHEMA,
    title,
    'x-qarv-version': VERSION,
    description: title,
  };
  if (comment) file.$comment = comment;
  Object.assign(file, {
    type: 'object',
    properties: {
      qarv: qarvField(),
      head: ref('definition_head'),
      record,
      ...(isResponse ? { parsed: parsedField() } : {}),
      participants: participantsField(),
      references: referencesField(isResponse),
    },
    required: ['qarv', 'head', 'record', 'references'],
    $defs: Object.fromEntries(defs.map((def) => [def, definitions[def]()])),
  });
  return file;
}

// all.json: the envelope with a free record, parsed allowed as in any
// response, and no minimum of references.
export function allFile() {
  const file = schemaFile('all', {
    record: { type: ['object', 'null'], description: 'The body of one message family' },
    isResponse: false,
    defs: ['definition_head', 'definition_participant'],
  });
  const { participants, references, ...front } = file.properties;
  file.properties = { ...front, parsed: parsedField(), participants, references };
  return file;
}
