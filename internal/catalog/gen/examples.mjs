// SPDX-License-Identifier: Apache-2.0

// The example messages shipped under input/: for each family a complete
// request and response ("example") and the further variants. The envelope
// is built here, so that each response's first reference carries exactly the
// head of its family's request example, and the console's reply to the
// shipped request correlates with it.

import { createHash } from 'node:crypto';

import { SCHEMA_BASE, VERSION } from './vocabulary.mjs';

// The modules that talk in the examples.
const MODULES = {
  CSU: 'E:DE*PID*E10001',
  CCU: 'E:DE*PID*E10000',
  TMH: 'D:tmh.qarv.example',
  TEH: 'D:teh.qarv.example',
  TAH: 'D:tah.qarv.example',
  LIU: 'P:liu-e10001-1',
  LDU: 'P:ldu-e10001-1',
  EMU: 'P:emu-site-berlin-7',
  SAS: 'D:sas.authority.example',
  CPO: 'D:cpo.qarv.example',
  MSP: 'D:msp.qarv.example',
  ELM: 'S:1EMH0012345678',
};

// A fixed GUID per label, so the files stay the same from run to run.
function guid(label) {
  const hex = createHash('sha256').update(label).digest('hex');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-a${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}

function head(recordType, direction, { from, to, context, udt, pagination, contextId }) {
  return {
    record_type: recordType,
    record_direction: direction,
    record_udt: udt,
    record_pagination: pagination,
    record_version: VERSION,
    origin_type: from,
    origin_id: MODULES[from],
    target_type: to,
    target_id: MODULES[to],
    context_type: context,
    context_id: contextId,
    error_code: '000000',
    error_text: null,
  };
}

function message(messageHead, record, { parsed, participants = null, references = [] } = {}) {
  const envelope = { qarv: SCHEMA_BASE, head: messageHead, record };
  if (parsed) envelope.parsed = parsed;
  envelope.participants = participants;
  envelope.references = references;
  return envelope;
}

// "000000" for the three main elements and each top-level record element
// of the request that the response answers.
function parsedAll(requestRecord) {
  const parsed = { record: '000000', participants: '000000', references: '000000' };
  for (const key of Object.keys(requestRecord ?? {})) parsed[`record/${key}`] = '000000';
  return parsed;
}

// --- shared example content --------------------------------------------------

const CHARGE_GUID = `G:${guid('charge process 4711')}`;

function chargeBase(overrides = {}) {
  return {
    process_number: 4711,
    process_id: CHARGE_GUID,
    evse_id: 'E:DE*PID*E10001*1',
    connector_id: 1,
    connector_type: 'CONNECTOR.TYPE2',
    power_type: 'AC3',
    authorization_sign: 'AUTH.RFID',
    identification_id: 'H:04A2B9C1D25E80',
    emaid: 'E:DE*PID*C12345678',
    meter_id: MODULES.ELM,
    tariff_id: 'C:DE*PID*T0001',
    ...overrides,
  };
}

const LEGAL_SUBJECTS = [
  { subject_role: 'ROLE.CONTRACT', subject_type: 'MSP', subject_id: MODULES.MSP, subject_name: 'Example Mobility Services' },
  { subject_role: 'ROLE.OPERATOR', subject_type: 'CPO', subject_id: MODULES.CPO, subject_name: 'Example Charge Operations' },
];

function knowledge(udt, energyWh, durationS, powerW, soc) {
  return { knowledge_udt: udt, energy_wh: energyWh, power_w: powerW, duration_s: durationS, soc_percent: soc, meter_wh: 1284500 + energyWh };
}

const PEM = [
  '-----BEGIN PUBLIC KEY-----',
  'MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEqZ1mX0i8vN3Jr7cQ2bq4tLw9sXk0aHnE',
  'Zp3GfW1o6QeR8yTj2uKc4vBd7lMn5sPx0a9rYt3eW6iUq1oCz8hJk2gFv5bNm7xL',
  'd4sQe1wR9tYu3iOp6aSd2fGh8jKl0zXc5vBn1mQw7eRt4yUi9oPa3sDf6gHj8kLz',
  '-----END PUBLIC KEY-----',
].join('\n');

const KEY = {
  key_id: '3f9c2a71d04b8e65',
  key_usage: 'SIGN',
  key_type: 'EC',
  key_curve: 'P-384',
  key_algorithm: 'ES384',
  key_status: 'ACTIVE',
  public_key_pem: PEM,
  valid_from: '2026-01-15T08:00:00+01:00',
  valid_until: '2028-01-15T08:00:00+01:00',
  certificate_fingerprint: '5e:0b:91:c4:27:aa:3d:f8:10:6c:e2:47:b9:05:d3:8e:71:2f:c0:9a:64:1b:d5:e8:3c:a7:50:f2:8b:16:4d:e9',
};

const VERIFICATIONS = [
  { verification_sign: 'COMMUNICATE.ALL', valid_from: '2026-01-15T08:00:00+01:00', valid_until: null, approver_type: 'TMH', approver_id: MODULES.TMH },
  { verification_sign: 'CONTROL.CHARGE', valid_from: '2026-01-15T08:00:00+01:00', valid_until: '2027-01-15T08:00:00+01:00', approver_type: 'CPO', approver_id: MODULES.CPO },
];

function mcr(overrides = {}) {
  return {
    mcr_id: `G:${guid('mcr meter 1')}`,
    mcr_sign: 'MCR.METER.AC',
    mcr_created_udt: '2026-03-02T10:00:00+01:00',
    mcr_changed_udt: '2026-11-02T16:45:00+01:00',
    mcr_deactivated_udt: null,
    mcr_deactivated_next_mcr_id: null,
    mcr_status: 'MCR.STATUS.ACTIVE',
    mcr_active_sign: 'ACTIVE.LEGAL',
    identification: {
      meter_id: MODULES.ELM,
      metering_location_id: 'M:DE0001234567890000000000000012345',
      evse_id: 'E:DE*PID*E10001*1',
      manufacturer: 'Example Metering',
      model: 'EM-3 DIN',
      serial_number: '0012345678',
      accuracy_class: 'B',
    },
    documentation: {
      conformity_id: 'DE-M-26-MID-0042',
      approval_date: '2025-09-30',
      calibration_date: '2026-02-20',
      calibration_valid_until: '2034-12-31',
      documents: [
        { document_sign: 'DOC.CERTIFICATE', document_name: 'Type examination certificate', document_url: 'https://docs.qarv.example/meters/em-3/certificate.pdf' },
      ],
    },
    equipment: { phases: 3, voltage_nominal_v: 230, current_max_a: 63, transformer_ratio: 1, measures_dc: false },
    software: {
      version: '2.4.1',
      legal_version: '1.0.3',
      checksum: '9b1f0c6de37a52e8b4c08d1f6a2e95c3b7d40e18f2a6c59d03b71e84c6f2a915',
    },
    certificates: [
      { certificate_id: '7F3A0042', certificate_sign: 'CERT.METER.SIGN', issuer: 'Example Metering Sub CA 1', valid_until: '2034-12-31T23:59:59+01:00', public_key_pem: null },
    ],
    protocols: { sml: true, 'modbus.tcp': false, 'dlms.cosem': false },
    ...overrides,
  };
}

function displayFields(kind) {
  if (kind === 'meter') {
    return [
      { field_id: 'title', field_sign: 'FIELD.TITLE', field_type: 'LABEL', field_label: null, field_value: 'Meter reading', field_options: null, field_editable: false },
      { field_id: 'reading', field_sign: 'FIELD.METER.KWH', field_type: 'NUMBER', field_label: 'Reading kWh', field_value: '1289.412', field_options: null, field_editable: false },
      { field_id: 'meter', field_sign: 'FIELD.METER.ID', field_type: 'TEXT', field_label: 'Meter', field_value: '1EMH0012345678', field_options: null, field_editable: false },
      { field_id: 'ok', field_sign: 'FIELD.BUTTON.OK', field_type: 'BUTTON', field_label: 'OK', field_value: null, field_options: null, field_editable: true },
    ];
  }
  return [
    { field_id: 'title', field_sign: 'FIELD.TITLE', field_type: 'LABEL', field_label: null, field_value: 'Charge point E10001 connector 1', field_options: null, field_editable: false },
    { field_id: 'price', field_sign: 'FIELD.PRICE.KWH', field_type: 'TEXT', field_label: 'Price', field_value: '0.49 EUR/kWh', field_options: null, field_editable: false },
    { field_id: 'limit', field_sign: 'FIELD.LIMIT.KWH', field_type: 'CHOICE', field_label: 'Charge up to', field_value: 'full', field_options: ['10 kWh', '20 kWh', '40 kWh', 'full'], field_editable: true },
    { field_id: 'start', field_sign: 'FIELD.BUTTON.START', field_type: 'BUTTON', field_label: 'Start', field_value: null, field_options: null, field_editable: true },
  ];
}

function mask(kind, language = 'en') {
  const german = language === 'de';
  const fields = displayFields(kind).map((field) => ({ ...field }));
  if (german) {
    fields[0].field_value = kind === 'meter' ? 'Zaehlerstand' : 'Ladepunkt E10001 Anschluss 1';
  }
  return {
    mask_head: {
      mask_sign: kind === 'meter' ? 'MASK.METER.READING' : 'MASK.CHARGE.START',
      mask_id: kind === 'meter' ? 'm-meter-reading' : 'm-charge-start',
      use_case_sign: kind === 'meter' ? 'USECASE.INFORM' : 'USECASE.AUTHORIZE',
      outrun_s: kind === 'meter' ? 30 : 120,
      language,
      title: kind === 'meter' ? (german ? 'Zaehler' : 'Meter') : (german ? 'Laden starten' : 'Start charging'),
    },
    mask_fields: fields,
  };
}

function displayOutput(kind) {
  const { mask_head: maskHead, mask_fields: fields } = mask(kind);
  return {
    display_type: 'LDU',
    display_id: MODULES.LDU,
    mask_sign: maskHead.mask_sign,
    mask_id: maskHead.mask_id,
    language: 'en',
    fields,
    timeout_s: maskHead.outrun_s,
  };
}

function tariffElement(sign, price, unit, conditions = null) {
  return { element_sign: sign, price, unit, vat_percent: 19, step_size: 1, conditions };
}

function chargepoint(evseNumber, powerType, powerKw, connectors, tariffs) {
  return {
    evse_id: `E:DE*PID*E1000${evseNumber}*1`,
    location_id: 'D:loc.qarv.example/berlin-mitte-7',
    location_name: 'Car park Mitte 7',
    operator_id: 'DE*PID',
    address: { street: 'Example Street 7', postal_code: '10117', city: 'Berlin', country_code: 'DE' },
    coordinates: { latitude: 52.5163, longitude: 13.3777 },
    power_type: powerType,
    power_kw_max: powerKw,
    connector_types: connectors,
    status_sign: 'AVAILABLE',
    tariffs,
  };
}

const ADHOC_AC = {
  tariff_id: 'C:DE*PID*T0001',
  tariff_name: 'Ad hoc AC',
  tariff_sign: 'TARIFF.ADHOC',
  currency: 'EUR',
  valid_from: '2026-10-01T00:00:00+02:00',
  valid_until: null,
  elements: [
    tariffElement('TARIFF.ENERGY', 0.41, 'kWh'),
    tariffElement('TARIFF.BLOCKING', 0.08, 'min', { time_from: '08:00', time_to: '20:00', days_of_week: null, min_duration_min: 240, max_power_kw: null }),
  ],
};

const ADHOC_DC = {
  tariff_id: 'C:DE*PID*T0002',
  tariff_name: 'Ad hoc DC',
  tariff_sign: 'TARIFF.ADHOC',
  currency: 'EUR',
  valid_from: '2026-10-01T00:00:00+02:00',
  valid_until: null,
  elements: [tariffElement('TARIFF.ENERGY', 0.59, 'kWh'), tariffElement('TARIFF.FLAT', 0.5, 'session')],
};

function tariffsRequest(overrides = {}) {
  return {
    tariff_sign: 'TARIFF.ADHOC',
    hardware_sign: 'HARDWARE.ALL',
    chargepoints_max: 20,
    locations_max: 5,
    base: { emaid: null, currency: 'EUR', planned_udt: null, language: 'en' },
    chargepoints_search: { evse_ids: ['E:DE*PID*E10001*1', 'E:DE*PID*E10002*1'], location_ids: [] },
    search: null,
    charge_limits: { energy_kwh: 30, duration_min: null, power_kw_min: null, connector_types: ['CONNECTOR.TYPE2', 'CONNECTOR.CCS2'] },
    limits: { 'LIMIT.PRICE.KWH.MAX': 0.7 },
    ...overrides,
  };
}

const TRIGGER = {
  trigger_sign: 'TRIGGER.STATUS',
  trigger_id: 'T-0007',
  trigger_name: 'Report meter faults to the operator',
  trigger_administrator_id: MODULES.CPO,
  trigger_administrator_name: 'Operations desk',
  trigger_status: 'ACTIVE',
  trigger_formulas: [
    { formula_id: 1, operand: '//system/hardware/status/meter', operator: 'NE', value: 'OK', join: 'AND' },
    { formula_id: 2, operand: 'STATUS.SYSTEM', operator: 'CHANGED', value: null, join: 'AND' },
  ],
  trigger_actions: [
    { action_id: 1, action_sign: 'ACTION.SEND', target_type: 'CPO', target_id: MODULES.CPO, record_type: 'status', parameters: null, delay_s: 0 },
    { action_id: 2, action_sign: 'ACTION.LOG', target_type: null, target_id: null, record_type: null, parameters: { 'LOG.LEVEL': 'WARNING' }, delay_s: 0 },
  ],
};

const ARCHIVED_RECORD = '{"base":{"process_number":4711,"evse_id":"E:DE*PID*E10001*1"}}';
const ARCHIVED_HEAD = head('charge_process', 'request', { from: 'CSU', to: 'TMH', context: 'CRG', udt: '2026-11-02T18:31:02+01:00', pagination: 5120, contextId: CHARGE_GUID });

// The message the archive holds: what archive_get's token signs.
export const ARCHIVED_MESSAGE = message(ARCHIVED_HEAD, JSON.parse(ARCHIVED_RECORD));
// Filled in by the generator with a token over ARCHIVED_MESSAGE.
export const SIGNED_LATER = 'signed by generate.mjs';

// --- the families ---------------------------------------------------------------
// request/response: the example's record; `from`, `to`, `context`: the
// request's modules and process; variants: further records (or whole
// changes of the message) by variant name.

const families = [
  {
    name: 'archive_get', from: 'SAS', to: 'CSU', context: 'MNT',
    request: {
      filters_head: { record_type: 'charge_process', record_direction: 'request', record_udt: null, record_pagination: null, origin_type: 'CSU', origin_id: MODULES.CSU, target_type: null, target_id: null, context_type: 'CRG', context_id: CHARGE_GUID },
      filters_content: { 'record/base/process_number': 4711 },
      archived_record_response: true,
      archived_jws_response: true,
    },
    response: () => ({
      archive_status_sign: 'FOUND',
      file: {
        archive_id: 'I:archive-000981',
        archived_udt: '2026-11-02T18:31:04+01:00',
        head: ARCHIVED_HEAD,
        record_base64: Buffer.from(ARCHIVED_RECORD).toString('base64'),
        jws_base64: SIGNED_LATER,
        sha256: createHash('sha256').update(ARCHIVED_RECORD).digest('hex'),
      },
    }),
  },
  {
    name: 'archive_list', from: 'SAS', to: 'CSU', context: 'MNT',
    request: {
      filters_head_from: { record_type: 'charge_process', record_direction: 'request', record_udt: '2026-11-01T00:00:00+01:00', record_pagination: null, origin_type: null, origin_id: null, target_type: null, target_id: null, context_type: 'CRG', context_id: null },
      filters_head_to: { record_type: 'charge_process', record_direction: 'request', record_udt: '2026-11-03T00:00:00+01:00', record_pagination: null, origin_type: null, origin_id: null, target_type: null, target_id: null, context_type: 'CRG', context_id: null },
      filters_content_from: null,
      filters_content_to: null,
      results_max: 50,
    },
    response: () => ({
      results_count: 2,
      archive_records: {
        'I:archive-000977': { archived_udt: '2026-11-01T21:10:45+01:00', head: head('charge_process', 'request', { from: 'CSU', to: 'TMH', context: 'CRG', udt: '2026-11-01T21:10:44+01:00', pagination: 5107, contextId: `G:${guid('charge process 4710')}` }) },
        'I:archive-000981': { archived_udt: '2026-11-02T18:31:04+01:00', head: head('charge_process', 'request', { from: 'CSU', to: 'TMH', context: 'CRG', udt: '2026-11-02T18:31:02+01:00', pagination: 5120, contextId: CHARGE_GUID }) },
      },
    }),
  },
  {
    name: 'charge_event', from: 'EMU', to: 'CSU', context: 'CRG',
    request: {
      base: chargeBase(),
      events: [
        {
          event_sign: 'EVENT.CHANGE',
          event_udt: '2026-11-03T07:40:00+01:00',
          event_reason_sign: 'REASON.GRID.REDUCTION',
          event_source_type: 'EMU',
          event_source_id: MODULES.EMU,
          knowledge: knowledge('2026-11-03T07:40:00+01:00', 6120, 1800, 11040, 46),
          limits: { 'LIMIT.AC.KW.MAX': 7.4 },
        },
      ],
      legal_subjects: LEGAL_SUBJECTS,
      features: { 'FEATURE.LOADMANAGEMENT': true },
    },
    requestVariants: {
      example_with_charge_end: (record) => ({
        ...record,
        events: [
          ...record.events,
          {
            event_sign: 'EVENT.END',
            event_udt: '2026-11-03T08:52:30+01:00',
            event_reason_sign: 'REASON.LIMIT.ENERGY',
            event_source_type: 'EMU',
            event_source_id: MODULES.EMU,
            knowledge: knowledge('2026-11-03T08:52:30+01:00', 15020, 6150, 0, 80),
            limits: {},
          },
        ],
      }),
    },
    response: () => ({}),
  },
  {
    name: 'charge_process', from: 'CSU', to: 'TMH', context: 'CRG',
    request: {
      base: chargeBase(),
      status: {
        status_sign: 'CHARGE.FINISHED',
        start: { reading_udt: '2026-11-03T07:10:00+01:00', meter_wh: 1284500, soc_percent: 22, signed_value: null },
        actual: { reading_udt: '2026-11-03T08:52:30+01:00', meter_wh: 1299520, soc_percent: 80, signed_value: null },
        end: { reading_udt: '2026-11-03T08:52:30+01:00', meter_wh: 1299520, soc_percent: 80, signed_value: null },
        energy_wh: 15020,
      },
      events: [
        { event_sign: 'EVENT.CHANGE', event_udt: '2026-11-03T07:40:00+01:00', event_reason_sign: 'REASON.GRID.REDUCTION', event_source_type: 'EMU', event_source_id: MODULES.EMU, knowledge: knowledge('2026-11-03T07:40:00+01:00', 6120, 1800, 11040, 46), limits: { 'LIMIT.AC.KW.MAX': 7.4 } },
        { event_sign: 'EVENT.END', event_udt: '2026-11-03T08:52:30+01:00', event_reason_sign: 'REASON.LIMIT.ENERGY', event_source_type: 'CSU', event_source_id: MODULES.CSU, knowledge: knowledge('2026-11-03T08:52:30+01:00', 15020, 6150, 0, 80), limits: {} },
      ],
      display: { language: 'en', lines: ['Charging finished', '15.02 kWh in 1 h 42 min', 'Total 7.36 EUR'], currency: 'EUR', price_total: 7.36 },
      curves: [
        {
          curve_sign: 'CURVE.POWER', curve_unit: 'W', interval_s: 0,
          points: [
            { point_udt: '2026-11-03T07:10:00+01:00', value: 11040 },
            { point_udt: '2026-11-03T07:40:00+01:00', value: 7360 },
            { point_udt: '2026-11-03T08:52:30+01:00', value: 0 },
          ],
        },
        {
          curve_sign: 'CURVE.ENERGY', curve_unit: 'Wh', interval_s: 1800,
          points: [
            { point_udt: '2026-11-03T07:10:00+01:00', value: 0 },
            { point_udt: '2026-11-03T07:40:00+01:00', value: 6120 },
            { point_udt: '2026-11-03T08:10:00+01:00', value: 9800 },
            { point_udt: '2026-11-03T08:40:00+01:00', value: 13480 },
          ],
        },
      ],
      legal_subjects: LEGAL_SUBJECTS,
      backward_compatible: null,
      features: null,
    },
    response: () => ({}),
  },
  {
    name: 'charge_start', from: 'CSU', to: 'LIU', context: 'CRG',
    request: {
      base: chargeBase({ process_number: -1, process_id: null }),
      legal_subjects: LEGAL_SUBJECTS,
      features: { 'FEATURE.PLUGANDCHARGE': false },
    },
    response: () => ({ base: chargeBase(), legal_subjects: LEGAL_SUBJECTS, features: { 'FEATURE.PLUGANDCHARGE': false } }),
  },
  {
    name: 'display_input', from: 'TMH', to: 'CSU', context: 'CRG',
    request: {
      display: {
        display_type: 'LDU',
        display_id: MODULES.LDU,
        mask_sign: 'MASK.CHARGE.START',
        mask_id: 'm-charge-start',
        language: 'en',
        fields: [
          { field_id: 'limit', field_sign: 'FIELD.LIMIT.KWH', field_type: 'CHOICE', field_label: 'Charge up to', field_value: '20 kWh' },
          { field_id: 'start', field_sign: 'FIELD.BUTTON.START', field_type: 'BUTTON', field_label: 'Start', field_value: 'pressed' },
        ],
        submit_sign: 'SUBMIT.OK',
        submit_udt: '2026-11-03T09:09:41+01:00',
      },
      features: null,
    },
    response: () => ({}),
  },
  {
    name: 'display_output', from: 'CSU', to: 'TMH', context: 'CRG',
    request: { display: displayOutput('chargepoint'), features: null },
    requestVariants: {
      example_chargepoint: () => ({ display: displayOutput('chargepoint'), features: null }),
      example_meter: () => ({ display: displayOutput('meter'), features: null }),
    },
    response: () => ({}),
  },
  {
    name: 'emaid_get', from: 'CSU', to: 'TMH', context: 'CRG',
    request: {
      inquiry_type: 'INQUIRY.RFID',
      inquiry_details: { rfid_uid: '04A2B9C1D25E80', vehicle_id: null, vin: null, card_number: null, app_token: null, display_input: null },
      device: { device_type: 'CSU', device_id: MODULES.CSU, evse_id: 'E:DE*PID*E10001*1', connector_id: 1 },
      legal_subjects: [],
    },
    requestVariants: {
      example_via_vehicle: (record) => ({
        ...record,
        inquiry_type: 'INQUIRY.VEHICLE',
        inquiry_details: { rfid_uid: null, vehicle_id: 'V:DE*PID*V00042', vin: 'WVWZZZ1KZ8W123456', card_number: null, app_token: null, display_input: null },
      }),
    },
    response: () => ({
      located_flag: true,
      located_details: { emaid: 'E:DE*PID*C12345678', provider_type: 'MSP', provider_id: MODULES.MSP, contract_name: 'Example Mobility Flex', valid_until: '2027-12-31' },
      presets: { tariff_id: 'C:DE*PID*T0001', limits: { 'LIMIT.ENERGY.KWH.MAX': 60 }, plug_and_charge: false },
    }),
  },
  {
    name: 'error', from: 'CSU', to: 'TMH', context: 'INF',
    request: {
      error_sign: 'ERROR.PARSING',
      error_reference_id: 'I:frame-20261103-0815',
      errors_count: 1,
      errors: [
        { error_code: '211FFF', error_sign: 'ERROR.PARSING.HEAD.RECORD_TYPE', error_text: 'record_type chargeprocess is no family', error_udt: '2026-11-03T08:15:02+01:00', error_path: 'head/record_type', module_type: 'CSU', module_id: MODULES.CSU },
      ],
    },
    requestVariants: {
      example_hardware_internal: () => ({
        direction: 'internal',
        to: 'CSU',
        record: {
          error_sign: 'ERROR.SYSTEM.HARDWARE',
          error_reference_id: null,
          errors_count: 1,
          errors: [
            { error_code: '701FFF', error_sign: 'ERROR.SYSTEM.HARDWARE.METER', error_text: 'meter does not answer on the bus', error_udt: '2026-11-03T08:20:11+01:00', error_path: '//system/hardware/meter/1', module_type: 'CSU', module_id: MODULES.CSU },
          ],
        },
      }),
      example_hardware_request: () => ({
        record: {
          error_sign: 'ERROR.SYSTEM.HARDWARE',
          error_reference_id: null,
          errors_count: 2,
          errors: [
            { error_code: '701FFF', error_sign: 'ERROR.SYSTEM.HARDWARE.METER', error_text: 'meter does not answer on the bus', error_udt: '2026-11-03T08:20:11+01:00', error_path: '//system/hardware/meter/1', module_type: 'CSU', module_id: MODULES.CSU },
            { error_code: '701FFF', error_sign: 'ERROR.SYSTEM.HARDWARE.RELAY', error_text: 'contactor did not close', error_udt: '2026-11-03T08:20:14+01:00', error_path: '//system/hardware/relay/1', module_type: 'CSU', module_id: MODULES.CSU },
          ],
        },
      }),
    },
    response: () => ({}),
  },
  {
    name: 'key_get', from: 'CSU', to: 'TMH', context: 'CRG',
    request: { module_type: 'LIU', module_id: MODULES.LIU, filters: { key_usage: 'SIGN', key_status: 'ACTIVE', key_id: null } },
    response: () => ({ keys: [KEY], attributes: { 'ATTRIBUTE.KEY.STORAGE': 'secure element' } }),
  },
  {
    name: 'mask_output', from: 'CSU', to: 'TMH', context: 'CRG',
    request: { mask: mask('chargepoint'), features: null },
    requestVariants: {
      example_chargepoint: () => ({ mask: mask('chargepoint'), features: null }),
      example_meter: () => ({ mask: mask('meter'), features: null }),
    },
    // The mask samples folder holds other-language copies that lose to the
    // ones above.
    samples: {
      example_chargepoint: () => ({ mask: mask('chargepoint', 'de'), features: null }),
      example_meter: () => ({ mask: mask('meter', 'de'), features: null }),
    },
    response: () => ({}),
  },
  {
    name: 'measurement_change', from: 'CSU', to: 'TAH', context: 'MNT',
    request: mcr({ equipment: { phases: 3, voltage_nominal_v: 230, current_max_a: 80, transformer_ratio: 1, measures_dc: false } }),
    response: () => ({}),
  },
  {
    name: 'measurement_configuration', from: 'CSU', to: 'TAH', context: 'MNT',
    request: mcr(),
    response: () => ({}),
  },
  {
    name: 'measurement_create', from: 'TAH', to: 'CSU', context: 'MNT',
    request: (() => {
      const { mcr_id: _id, mcr_created_udt: _c, mcr_changed_udt: _ch, mcr_deactivated_udt: _d, mcr_deactivated_next_mcr_id: _n, mcr_status: _s, mcr_active_sign: _a, ...rest } = mcr({ mcr_sign: 'MCR.METER.AC' });
      return rest;
    })(),
    response: () => ({
      mcr_id: `G:${guid('mcr meter 2')}`,
      mcr_sign: 'MCR.METER.AC',
      mcr_created_udt: '2026-11-03T10:26:01+01:00',
      mcr_changed_udt: '2026-11-03T10:26:01+01:00',
      mcr_deactivated_udt: null,
      mcr_deactivated_next_mcr_id: null,
      mcr_status: 'MCR.STATUS.DRAFT',
      mcr_active_sign: 'ACTIVE.TEST',
    }),
  },
  {
    name: 'module_get', from: 'CSU', to: 'TMH', context: 'CRG',
    request: { module_type: 'LIU', module_id: MODULES.LIU, filters: { parts: [] } },
    response: () => ({
      keys: [KEY],
      identification: { module_type: 'LIU', module_id: MODULES.LIU, manufacturer: 'Example Devices', model: 'ID-Reader 2', serial_number: 'LIU-0042-17', firmware_version: '3.1.0', commissioned_date: '2026-01-15' },
      communication: { address: 'liu-e10001-1.local:8443', protocol_version: VERSION, jws_algorithm: 'ES384', tls_fingerprint: KEY.certificate_fingerprint, heartbeat_s: 300 },
      verifications: VERIFICATIONS,
      attributes: { 'ATTRIBUTE.LOCATION.NAME': 'Car park Mitte 7', 'ATTRIBUTE.READER.NFC': true },
    }),
  },
  {
    name: 'parameters_delete', from: 'CPO', to: 'CSU', context: 'MNT',
    request: { parameters: { 'PARAMETER.DISPLAY.ADVERT.TEXT': null }, administrators: { 'PARAMETER.DISPLAY.ADVERT.TEXT': MODULES.CPO } },
    response: () => ({}),
  },
  {
    name: 'parameters_get', from: 'CPO', to: 'CSU', context: 'MNT',
    request: { parameters: { 'LIMIT.AC.KW.MAX': null, 'PARAMETER.IO.OUT.TIMEOUT': null, '//system/hardware/status/kwh': null } },
    response: () => ({
      parameters: { 'LIMIT.AC.KW.MAX': 22, 'PARAMETER.IO.OUT.TIMEOUT': 30, '//system/hardware/status/kwh': 1299.52 },
      administrators: { 'LIMIT.AC.KW.MAX': MODULES.CPO, 'PARAMETER.IO.OUT.TIMEOUT': MODULES.CPO },
    }),
  },
  {
    name: 'parameters_list', from: 'CPO', to: 'CSU', context: 'MNT',
    request: {
      filters_from: { parameter_key: 'LIMIT', changed_udt: null },
      filters_to: { parameter_key: 'LIMIT.ZZZ', changed_udt: null },
      results_max: 100,
    },
    response: () => ({
      results_count: 3,
      parameters: { 'LIMIT.AC.KW.MAX': 22, 'LIMIT.DC.KW.MAX': null, 'LIMIT.ENERGY.KWH.MAX': 100 },
      administrators: { 'LIMIT.AC.KW.MAX': MODULES.CPO, 'LIMIT.ENERGY.KWH.MAX': MODULES.CPO },
    }),
    responseVariants: {
      example_measurement: () => ({
        results_count: 4,
        parameters: {
          'MEASUREMENT.INTERVAL.S': 900,
          'MEASUREMENT.SIGNED': true,
          'MEASUREMENT.UNIT': 'Wh',
          '//system/hardware/meter/1/kwh': 1299.52,
        },
        administrators: { 'MEASUREMENT.INTERVAL.S': MODULES.TAH, 'MEASUREMENT.SIGNED': MODULES.TAH },
      }),
    },
  },
  {
    name: 'parameters_set', from: 'CPO', to: 'CSU', context: 'MNT',
    request: { parameters: { 'LIMIT.AC.KW.MAX': 11, 'PARAMETER.IO.OUT.TIMEOUT': 45 }, administrators: { 'LIMIT.AC.KW.MAX': MODULES.CPO, 'PARAMETER.IO.OUT.TIMEOUT': MODULES.CPO } },
    response: () => ({}),
  },
  {
    name: 'ping', from: 'CSU', to: 'TMH', context: 'INF',
    request: { ping: 'Are you there?' },
    response: () => ({ ping: 'Yes, here.' }),
    responseVariants: {
      example_with_participants: (record) => ({
        record,
        participants: [
          { participant_type: 'CPO', participant_id: MODULES.CPO, participant_perms: ['read', 'control'], forwarder_type: null, forwarder_id: null, approver_type: 'TMH', approver_id: MODULES.TMH },
          { participant_type: 'SMS', participant_id: 'D:sms.qarv.example', participant_perms: ['read'], forwarder_type: 'TMH', forwarder_id: MODULES.TMH, approver_type: 'CPO', approver_id: MODULES.CPO },
        ],
      }),
      example_with_reference_jws: (record) => ({
        record,
        jws: {
          typ: 'JOSE',
          crv: 'P-384',
          alg: 'ES384',
          kid: SIGNED_LATER,
          signature: SIGNED_LATER,
        },
      }),
    },
  },
  {
    name: 'status', from: 'CSU', to: 'TMH', context: 'INF',
    request: {
      status_sign: 'STATUS.SYSTEM',
      status_reference_id: null,
      statuses_count: 2,
      statuses: [
        { status_code: '000000', status_sign: 'STATUS.SYSTEM.READY', status_text: 'ready for charging', status_udt: '2026-11-03T08:00:03+01:00', status_path: '//system/status', module_type: 'CSU', module_id: MODULES.CSU },
        { status_code: '000000', status_sign: 'STATUS.SYSTEM.METER.OK', status_text: null, status_udt: '2026-11-03T08:00:03+01:00', status_path: '//system/hardware/meter/1', module_type: 'CSU', module_id: MODULES.CSU },
      ],
    },
    response: () => ({}),
  },
  {
    name: 'tariffs_list', from: 'CSU', to: 'TEH', context: 'TFF',
    request: tariffsRequest(),
    requestVariants: {
      example_cp_in_location: () => tariffsRequest({
        chargepoints_search: { evse_ids: [], location_ids: ['D:loc.qarv.example/berlin-mitte-7'] },
      }),
      example_cp_search: () => tariffsRequest({
        chargepoints_max: 10,
        locations_max: 3,
        chargepoints_search: { evse_ids: [], location_ids: [] },
        search: { coordinates: { latitude: 52.52, longitude: 13.405 }, radius_m: 3000, text: null },
        charge_limits: { energy_kwh: 40, duration_min: 45, power_kw_min: 50, connector_types: ['CONNECTOR.CCS2'] },
      }),
    },
    response: () => ({
      chargepoints_count: 2,
      locations_count: 1,
      chargepoints: [
        chargepoint(1, 'AC3', 22, ['CONNECTOR.TYPE2'], [ADHOC_AC]),
        chargepoint(2, 'DC', 150, ['CONNECTOR.CCS2', 'CONNECTOR.CHADEMO'], [ADHOC_DC]),
      ],
    }),
  },
  {
    name: 'trigger_delete', from: 'CPO', to: 'CSU', context: 'MNT',
    request: { trigger_sign: TRIGGER.trigger_sign, trigger_id: TRIGGER.trigger_id, trigger_name: TRIGGER.trigger_name, trigger_status: 'INACTIVE' },
    response: () => ({}),
  },
  {
    name: 'trigger_get', from: 'CPO', to: 'CSU', context: 'MNT',
    request: { trigger_sign: TRIGGER.trigger_sign, trigger_id: TRIGGER.trigger_id },
    response: () => TRIGGER,
  },
  {
    name: 'trigger_set', from: 'CPO', to: 'CSU', context: 'MNT',
    request: TRIGGER,
    response: () => ({}),
  },
  {
    name: 'triggers_list', from: 'CPO', to: 'CSU', context: 'MNT',
    request: { filters_from: { trigger_id: null, trigger_sign: null }, filters_to: { trigger_id: null, trigger_status: 'ACTIVE' }, results_max: 100 },
    response: () => ({ triggers_count: 3, triggers: { 'T-0001': 'TRIGGER.CLOCK', 'T-0007': 'TRIGGER.STATUS', 'T-0012': 'TRIGGER.ERROR' } }),
  },
  {
    name: 'verification_get', from: 'CSU', to: 'TMH', context: 'MNT',
    request: { module_id: MODULES.LIU, module_type: 'LIU', module_administrator_id: MODULES.CPO, module_administrator_name: 'Operations desk', filters: { verification_signs: [], valid_at_udt: null } },
    response: () => ({ verifications: VERIFICATIONS }),
  },
  {
    name: 'verification_set', from: 'CSU', to: 'TMH', context: 'MNT',
    request: { module_id: MODULES.LIU, module_type: 'LIU', module_administrator_id: MODULES.CPO, module_administrator_name: 'Operations desk', verifications: VERIFICATIONS },
    response: () => ({}),
  },
];

// A variant function returns the new record, or { record, participants,
// jws, direction, to } where it changes more than the record.
function applyVariant(result) {
  return result && typeof result === 'object' && 'record' in result ? result : { record: result };
}

// Map from path below input/ to the example message.
export function exampleFiles() {
  const files = new Map();
  families.forEach((family, index) => {
    // Each family's exchange has its own morning minute and sequence
    // numbers, so no two examples share a head.
    const minute = String(index * 2).padStart(2, '0');
    const requestUdt = `2026-11-03T10:${minute}:00+01:00`;
    const responseUdt = `2026-11-03T10:${minute}:02+01:00`;
    const contextId = `G:${guid(`${family.name} example`)}`;
    const requestHead = (direction = 'request', to = family.to) =>
      head(family.name, direction, { from: family.from, to, context: family.context, udt: requestUdt, pagination: 1001 + index, contextId });
    const responseHead = head(family.name, 'response', { from: family.to, to: family.from, context: family.context, udt: responseUdt, pagination: 2001 + index, contextId });

    const request = (record, variant = {}) => message(
      variant.direction || variant.to ? requestHead(variant.direction ?? 'request', variant.to ?? family.to) : requestHead(),
      record,
      { participants: variant.participants ?? null },
    );
    const baseRequestHead = requestHead();
    const response = (record, variant = {}) => {
      const reference = { reference_id: `I:${family.from.toLowerCase()}-${1001 + index}`, head: baseRequestHead };
      if (variant.jws) reference.jws = variant.jws;
      return message(responseHead, record, {
        parsed: parsedAll(family.request),
        participants: variant.participants ?? null,
        references: [reference],
      });
    };

    files.set(`${family.name}_request[example].txt`, request(family.request));
    for (const [variant, make] of Object.entries(family.requestVariants ?? {})) {
      const changed = applyVariant(make(family.request));
      files.set(`${family.name}_request[${variant}].txt`, request(changed.record, changed));
    }
    for (const [variant, make] of Object.entries(family.samples ?? {})) {
      files.set(`mask_samples/${family.name}_request[${variant}].txt`, request(applyVariant(make(family.request)).record));
    }
    const responseRecord = family.response(family.request);
    files.set(`${family.name}_response[example].txt`, response(responseRecord));
    for (const [variant, make] of Object.entries(family.responseVariants ?? {})) {
      const changed = applyVariant(make(responseRecord));
      files.set(`${family.name}_response[${variant}].txt`, response(changed.record, changed));
    }
  });
  return files;
}
