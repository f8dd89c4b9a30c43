// SPDX-License-Identifier: Apache-2.0

// The bodies of the 28 QARV message families. Each entry gives the record of
// the request and of the response as { properties, required }; generate.mjs
// wraps them in the envelope. Blocks that several families carry (a charge
// process's base data, legal subjects, limits, filters) are made by the
// functions at the top, so every family spells them the same way.

import {
  CLOCK_TIME, COUNTRY_CODE, CURRENCY, DOT_KEY, PROTOCOL_KEY, SHA256_HEX,
  date, decimal, dotMap, flag, hexCode, idMap, idText, kid, list, moduleId, object, oneOf,
  parameterValue, ref, sign, text, typeCode, udt, whole,
} from './vocabulary.mjs';

// --- blocks shared by several families ---------------------------------------

const CONNECTOR_TYPES = ['CONNECTOR.TYPE2', 'CONNECTOR.TYPE2.CABLE', 'CONNECTOR.CCS2', 'CONNECTOR.CHADEMO', 'CONNECTOR.TYPE1', 'CONNECTOR.CCS1', 'CONNECTOR.SCHUKO', 'CONNECTOR.CEE16', 'CONNECTOR.CEE32', 'CONNECTOR.MCS'];
const POWER_TYPES = ['AC1', 'AC3', 'DC'];
const AUTHORIZATION_SIGNS = ['AUTH.RFID', 'AUTH.APP', 'AUTH.PLUGANDCHARGE', 'AUTH.CARD', 'AUTH.DISPLAY', 'AUTH.REMOTE', 'AUTH.FREE'];

function evseId(description = 'EVSE id of the charge point, e.g. "E:DE*PID*E10001*1"', options = {}) {
  return idText(description, options);
}

function emaid(description = 'EMA id of the contract, e.g. "E:DE*PID*C12345678"', options = {}) {
  return idText(description, options);
}

function processNumber() {
  return whole('Number of the charge process on the device; -1 asks the device to assign one, which it returns in the response', { min: -1 });
}

// Base data of a charge process: where, with which contract, under which
// process number.
function chargeBase(description) {
  return object(description, {
    process_number: processNumber(),
    process_id: idText('Id of the charge process across modules, usually "G:" and a GUID', { min: 0, nullable: true }),
    evse_id: evseId(),
    connector_id: whole('Number of the connector at the EVSE, from 1', { min: 1, max: 99, default: 1 }),
    connector_type: oneOf('Plug or socket used', CONNECTOR_TYPES, { default: 'CONNECTOR.TYPE2' }),
    power_type: oneOf('Supply: single-phase AC, three-phase AC or DC', POWER_TYPES, { default: 'AC3' }),
    authorization_sign: oneOf('How the charge was authorised', AUTHORIZATION_SIGNS, { nullable: true }),
    identification_id: idText('The identification presented (RFID UID, app token id, vehicle id), in id notation, e.g. "H:04A2B9C1D25E80"', { min: 0, nullable: true }),
    emaid: emaid(undefined, { min: 0, nullable: true }),
    meter_id: idText('Id of the meter that measures the process, e.g. "S:1EMH0012345678"', { min: 0, nullable: true }),
    tariff_id: idText('Contract id of the tariff applied, e.g. "C:DE*PID*T0001"', { min: 0, nullable: true }),
  }, ['process_number', 'evse_id', 'connector_id', 'power_type']);
}

function legalSubjects() {
  return list('Legal subjects linked to the process: contract holder, operator, driver, fleet', object('A legal subject', {
    subject_role: oneOf('Role in the process', ['ROLE.CONTRACT', 'ROLE.OPERATOR', 'ROLE.DRIVER', 'ROLE.FLEET', 'ROLE.OWNER', 'ROLE.SUPPLIER']),
    subject_type: typeCode('Module type that represents the subject'),
    subject_id: moduleId('Id of the subject'),
    subject_name: text('Name of the subject as shown to people', { max: 120, nullable: true }),
  }, ['subject_role', 'subject_type', 'subject_id']), { max: 20 });
}

function features() {
  return dotMap('Optional features asked for or offered, dot-notated ("FEATURE.PLUGANDCHARGE", "FEATURE.RESERVATION") to whether they apply', flag('Whether the feature applies'), { nullable: true });
}

function limitValues(description = 'Limit values, dot-notated ("LIMIT.AC.KW.MAX", "LIMIT.ENERGY.KWH.MAX", "LIMIT.DURATION.MIN.MAX") to their number') {
  return dotMap(description, decimal('Value of the limit in the unit that its key names', { min: 0 }));
}

// What a module knows of a running process at one moment.
function knowledge(description) {
  return object(description, {
    knowledge_udt: udt('When the values were taken'),
    energy_wh: decimal('Energy delivered since the start, in Wh', { min: 0 }),
    power_w: decimal('Present power, in W', { min: 0, nullable: true }),
    duration_s: whole('Time since the start, in seconds', { min: 0 }),
    soc_percent: decimal('State of charge of the vehicle battery, in percent', { min: 0, max: 100, nullable: true }),
    meter_wh: decimal('Meter reading, in Wh', { min: 0, nullable: true }),
  }, ['knowledge_udt', 'energy_wh', 'duration_s']);
}

function meterReading(description, nullable = false) {
  return object(description, {
    reading_udt: udt('When the meter was read'),
    meter_wh: decimal('Meter reading, in Wh', { min: 0 }),
    soc_percent: decimal('State of charge of the vehicle battery, in percent', { min: 0, max: 100, nullable: true }),
    signed_value: text('The meter\'s own signed value for this reading, if the meter signs its readings', { max: 2000, nullable: true }),
  }, ['reading_udt', 'meter_wh'], { nullable });
}

function chargeEvent() {
  return object('One event of the process', {
    event_sign: oneOf('What happened', ['EVENT.CHANGE', 'EVENT.END', 'EVENT.CANCEL', 'EVENT.BREAK', 'EVENT.CONTINUE']),
    event_udt: udt('When it happened'),
    event_reason_sign: sign('Why, dot-notated, e.g. "REASON.USER.STOP", "REASON.LIMIT.ENERGY", "REASON.GRID.REDUCTION", "REASON.ERROR"', { nullable: true }),
    event_source_type: typeCode('Module type that caused the event'),
    event_source_id: moduleId('Id of the module that caused the event'),
    knowledge: knowledge('What the reporting module knew when the event happened'),
    limits: limitValues('Limit values in force after the event, dot-notated ("LIMIT.AC.KW.MAX") to their number'),
  }, ['event_sign', 'event_udt', 'event_source_type', 'event_source_id', 'knowledge']);
}

function events() {
  return list('Events of the charge process, oldest first', chargeEvent(), { max: 500 });
}

function displayField(isInput) {
  const properties = {
    field_id: idText('Id of the field within the mask', { min: 1, max: 50 }),
    field_sign: sign('Meaning of the field, dot-notated, e.g. "FIELD.PRICE.KWH", "FIELD.BUTTON.START"'),
    field_type: oneOf('How the field is shown and edited', ['TEXT', 'NUMBER', 'CHOICE', 'BUTTON', 'LABEL', 'QRCODE', 'PIN']),
    field_label: text('Label shown with the field', { max: 80, nullable: true }),
    field_value: text(isInput ? 'The value entered' : 'The value shown or preset', { max: 500, nullable: true }),
  };
  const required = ['field_id', 'field_type', 'field_value'];
  if (!isInput) {
    properties.field_options = list('Choices of a CHOICE field', text('One choice', { max: 80 }), { nullable: true, max: 20 });
    properties.field_editable = flag('Whether the person may change the value', { default: false });
  }
  return object('A field of the mask', properties, required);
}

function display(isInput) {
  const properties = {
    display_type: typeCode('Module type of the display unit, usually LDU or RDU'),
    display_id: moduleId('Id of the display unit'),
    mask_sign: sign('The mask shown, dot-notated, e.g. "MASK.CHARGE.START"'),
    mask_id: idText('Id of the mask', { min: 1, max: 50 }),
    language: { type: 'string', description: 'Language of the texts, ISO 639-1', pattern: '^[a-z]{2}$', default: 'en' },
    fields: list(isInput ? 'The fields as the person left them' : 'The fields to show', displayField(isInput), { min: 1, max: 50 }),
  };
  const required = ['display_type', 'display_id', 'mask_sign', 'mask_id', 'fields'];
  if (isInput) {
    properties.submit_sign = oneOf('How the input ended', ['SUBMIT.OK', 'SUBMIT.CANCEL', 'SUBMIT.TIMEOUT']);
    properties.submit_udt = udt('When the input ended');
    required.push('submit_sign', 'submit_udt');
  } else {
    properties.timeout_s = whole('Seconds after which the display gives up waiting for input; 0 waits without end', { min: 0, max: 3600, default: 60 });
  }
  return object(isInput ? 'The input made on a display' : 'What a display unit is to show', properties, required);
}

function curves() {
  return list('Charge curves: series of values over the process', object('One curve', {
    curve_sign: oneOf('Quantity of the curve', ['CURVE.ENERGY', 'CURVE.POWER', 'CURVE.CURRENT', 'CURVE.VOLTAGE', 'CURVE.SOC', 'CURVE.PRICE']),
    curve_unit: oneOf('Unit of the values', ['Wh', 'W', 'A', 'V', '%', 'EUR', 'CHF', 'GBP']),
    interval_s: whole('Spacing of the points in seconds; 0 when points come at events', { min: 0, max: 86400, default: 60 }),
    points: list('The points, oldest first', object('One point', {
      point_udt: udt('Time of the point'),
      value: decimal('Value in the curve\'s unit'),
    }, ['point_udt', 'value']), { max: 10000 }),
  }, ['curve_sign', 'curve_unit', 'points']), { max: 10 });
}

function deviceBlock() {
  return object('The device at which the identification was presented', {
    device_type: typeCode('Module type of the device'),
    device_id: moduleId('Id of the device'),
    evse_id: evseId('EVSE id the person wants to charge at', { min: 0, nullable: true }),
    connector_id: whole('Connector at the EVSE', { min: 1, max: 99, nullable: true }),
  }, ['device_type', 'device_id']);
}

// Filters on a message head, for the archive.
function headFilter(description) {
  return object(description, {
    record_type: idText('Message family', { min: 0, max: 50, nullable: true }),
    record_direction: oneOf('Direction', ['request', 'response', 'internal'], { nullable: true }),
    record_udt: udt('Time of the message', { nullable: true }),
    record_pagination: whole('Sequence number of the sender', { min: 1, nullable: true }),
    origin_type: typeCode('Module type of the sender', { nullable: true }),
    origin_id: moduleId('Id of the sender', { min: 0, nullable: true }),
    target_type: typeCode('Module type of the receiver', { nullable: true }),
    target_id: moduleId('Id of the receiver', { min: 0, nullable: true }),
    context_type: oneOf('Process context', ['CRG', 'ENG', 'MNT', 'INF', 'DRR', 'TFF'], { nullable: true }),
    context_id: idText('Id of the process', { min: 0, nullable: true }),
  }, [], { nullable: true });
}

// Filters on a record's content: slash paths into the record to the value
// wanted.
function contentFilter(description) {
  return {
    type: ['object', 'null'],
    description,
    propertyNames: { pattern: String.raw`^record(?:\/[0-9A-Za-z_\[\]]+)+$`, maxLength: 200 },
    additionalProperties: { type: ['string', 'number', 'boolean', 'null'], description: 'Value wanted at that path' },
  };
}

function resultsMax() {
  return whole('Most results to return', { min: 1, max: 1000, default: 100 });
}

function parameters(description, value) {
  return dotMap(description, value);
}

function administrators() {
  return dotMap('Administrator of each parameter: dot-notated parameter to the id of the module or person that may change it', moduleId('Id of the administrator'), { nullable: true });
}

function parameterKeyFilter(description) {
  return object(description, {
    parameter_key: { type: ['string', 'null'], description: 'Dot-notated parameter (or "//" path) where the range starts or ends; null leaves that end open', pattern: DOT_KEY, maxLength: 120 },
    changed_udt: udt('Changed at or after (from) or at or before (to) this time', { nullable: true }),
  }, ['parameter_key']);
}

function triggerFormulas() {
  return list('Conditions of the trigger, evaluated in order and joined as each formula says', object('One condition', {
    formula_id: whole('Position of the condition, from 1', { min: 1, max: 50 }),
    operand: { type: 'string', description: 'The value tested: a dot-notated parameter or status ("STATUS.SYSTEM") or a "//" path ("//system/hardware/status/kwh"); for TRIGGER.CLOCK a schedule', pattern: DOT_KEY, maxLength: 120 },
    operator: oneOf('Comparison', ['EQ', 'NE', 'LT', 'LE', 'GT', 'GE', 'CHANGED', 'SCHEDULE']),
    value: parameterValue('Value compared with; for SCHEDULE a five-field cron expression such as "0 3 * * *"'),
    join: oneOf('How this condition joins the result of the ones before it', ['AND', 'OR'], { default: 'AND' }),
  }, ['formula_id', 'operand', 'operator', 'value']), { min: 1, max: 20 });
}

function triggerActions() {
  return list('What the trigger does when its conditions hold, in order', object('One action', {
    action_id: whole('Position of the action, from 1', { min: 1, max: 20 }),
    action_sign: oneOf('Kind of action', ['ACTION.SEND', 'ACTION.PARAMETER.SET', 'ACTION.DISPLAY', 'ACTION.RESTART', 'ACTION.LOG']),
    target_type: typeCode('Module type that receives the message (ACTION.SEND)', { nullable: true }),
    target_id: moduleId('Id of the module that receives the message', { nullable: true }),
    record_type: idText('Message family sent (ACTION.SEND), e.g. "status"', { max: 50, nullable: true }),
    parameters: dotMap('Parameters set or passed: dot-notated parameter to value', parameterValue('Value of the parameter'), { nullable: true }),
    delay_s: whole('Seconds to wait before acting', { min: 0, max: 86400, default: 0 }),
  }, ['action_id', 'action_sign']), { min: 1, max: 20 });
}

const TRIGGER_SIGNS = ['TRIGGER.CLOCK', 'TRIGGER.STATUS', 'TRIGGER.SYSTEM', 'TRIGGER.ERROR'];
const TRIGGER_STATUSES = ['ACTIVE', 'INACTIVE', 'DELETED'];

function triggerHead() {
  return {
    trigger_sign: oneOf('Kind of trigger: by clock, by a status, by a system value or by an error', TRIGGER_SIGNS),
    trigger_id: idText('Id of the trigger on the module', { min: 1, max: 50 }),
  };
}

function triggerBody() {
  return {
    ...triggerHead(),
    trigger_name: text('Name of the trigger for people', { min: 1, max: 120 }),
    trigger_administrator_id: moduleId('Id of the administrator who owns the trigger', { nullable: true }),
    trigger_administrator_name: text('Name of that administrator', { max: 120, nullable: true }),
    trigger_status: oneOf('State of the trigger', TRIGGER_STATUSES, { default: 'ACTIVE' }),
    trigger_formulas: triggerFormulas(),
    trigger_actions: triggerActions(),
  };
}

const TRIGGER_REQUIRED = ['trigger_sign', 'trigger_id', 'trigger_name', 'trigger_status', 'trigger_formulas', 'trigger_actions'];

function reportItems(kind) {
  const signs = kind === 'error'
    ? 'e.g. "ERROR.PARSING.JSON", "ERROR.PROCESSING.TIMEOUT", "ERROR.SYSTEM.HARDWARE.METER"'
    : 'e.g. "STATUS.SYSTEM.READY", "STATUS.SYSTEM.CHARGING", "STATUS.ERROR.CLEARED"';
  return list(`The ${kind === 'error' ? 'errors' : 'statuses'} reported`, object(`One ${kind}`, {
    [`${kind}_code`]: hexCode('Code: class, detailed status and the module\'s own status, e.g. "701FFF" for a hardware error of an unknown module'),
    [`${kind}_sign`]: sign(`Dot-notated ${kind}, ${signs}`, { max: 80 }),
    [`${kind}_text`]: text('Text for people', { max: 250, nullable: true }),
    [`${kind}_udt`]: udt('When it was found'),
    [`${kind}_path`]: { type: ['string', 'null'], description: 'Element of the referenced message it concerns, in slash notation ("record/ping"), or a "//" path of hardware or software', maxLength: 200, pattern: String.raw`^\/?[0-9A-Za-z_.\-\/\[\]]*$` },
    module_type: typeCode('Module type where it arose'),
    module_id: moduleId('Id of that module'),
  }, [`${kind}_code`, `${kind}_sign`, `${kind}_udt`, 'module_type', 'module_id']), { min: 1, max: 100 });
}

function reportRequest(kind, signs) {
  return {
    properties: {
      [`${kind}_sign`]: oneOf(`Group of the ${kind === 'error' ? 'errors' : 'statuses'}`, signs),
      [`${kind}_reference_id`]: idText('The reporter\'s own id of the message or process the report concerns; the message itself is in references', { min: 0, nullable: true }),
      [`${kind === 'error' ? 'errors' : 'statuses'}_count`]: whole('Number of entries in the list', { min: 1, max: 100 }),
      [kind === 'error' ? 'errors' : 'statuses']: reportItems(kind),
    },
  };
}

function mcrBody() {
  const mcrId = (description) => idText(description, { min: 0, nullable: true });
  return {
    mcr_id: mcrId('Id of the measurement configuration record, e.g. "G:" and a GUID; left empty in a create request, where the device makes it'),
    mcr_sign: oneOf('Kind of record', ['MCR.METER.AC', 'MCR.METER.DC', 'MCR.GATEWAY', 'MCR.TRANSFORMER']),
    mcr_created_udt: udt('When the record was created', { nullable: true }),
    mcr_changed_udt: udt('When the record was last changed', { nullable: true }),
    mcr_deactivated_udt: udt('When the record was deactivated; null while active', { nullable: true }),
    mcr_deactivated_next_mcr_id: mcrId('The record that replaced this one on deactivation'),
    mcr_status: oneOf('State of the record', ['MCR.STATUS.DRAFT', 'MCR.STATUS.ACTIVE', 'MCR.STATUS.DEACTIVATED'], { nullable: true }),
    mcr_active_sign: oneOf('Whether the meter is in legal use', ['ACTIVE.LEGAL', 'ACTIVE.TEST', 'INACTIVE'], { nullable: true }),
    identification: object('What the meter is and where it measures', {
      meter_id: idText('Id of the meter, "S:" smart meter or "F:" Ferris meter and its server id, e.g. "S:1EMH0012345678"'),
      metering_location_id: idText('Metering location, "M:" and the id, e.g. "M:DE0001234567890000000000000012345"', { min: 0, nullable: true }),
      evse_id: evseId('EVSE id the meter serves', { min: 0, nullable: true }),
      manufacturer: text('Manufacturer', { min: 1, max: 120 }),
      model: text('Model designation', { min: 1, max: 120 }),
      serial_number: idText('Serial number', { min: 1, max: 120 }),
      accuracy_class: oneOf('Accuracy class', ['A', 'B', 'C', '0.5S', '1', '2']),
    }, ['meter_id', 'manufacturer', 'model', 'serial_number', 'accuracy_class']),
    documentation: object('Approval and calibration', {
      conformity_id: idText('Id of the conformity assessment or type examination certificate', { min: 0, nullable: true }),
      approval_date: date('Date of the approval', { nullable: true }),
      calibration_date: date('Date of the last calibration'),
      calibration_valid_until: date('End of the calibration\'s validity'),
      documents: list('Documents that belong to the meter', object('One document', {
        document_sign: oneOf('Kind of document', ['DOC.CERTIFICATE', 'DOC.MANUAL', 'DOC.CALIBRATION', 'DOC.PHOTO']),
        document_name: text('Title', { min: 1, max: 120 }),
        document_url: { type: ['string', 'null'], description: 'Where it can be fetched, an http or https URL', maxLength: 500, pattern: String.raw`^https?:\/\/[^\s]+$` },
      }, ['document_sign', 'document_name']), { max: 20, nullable: true }),
    }, ['calibration_date', 'calibration_valid_until']),
    equipment: object('Electrical set-up', {
      phases: whole('Number of phases measured', { min: 1, max: 3, default: 3 }),
      voltage_nominal_v: decimal('Nominal voltage, in V', { min: 0, max: 1500, default: 230 }),
      current_max_a: decimal('Largest current, in A', { min: 0, max: 1000 }),
      transformer_ratio: decimal('Ratio of a current transformer; 1 for a direct meter', { min: 1, default: 1 }),
      measures_dc: flag('Whether the meter measures direct current', { default: false }),
    }, ['phases', 'voltage_nominal_v', 'current_max_a']),
    software: object('Software of the meter', {
      version: idText('Version of the software', { min: 1, max: 50 }),
      legal_version: idText('Version of the legally relevant part', { min: 1, max: 50 }),
      checksum: { type: 'string', description: 'SHA-256 of the legally relevant part, lower-case hexadecimal', pattern: SHA256_HEX },
    }, ['version', 'legal_version', 'checksum']),
    certificates: list('Certificates the meter signs with or trusts', object('One certificate', {
      certificate_id: idText('Serial number or id of the certificate', { min: 1, max: 120 }),
      certificate_sign: oneOf('Use of the certificate', ['CERT.METER.SIGN', 'CERT.GATEWAY.TLS', 'CERT.ROOT']),
      issuer: text('Issuer', { min: 1, max: 250 }),
      valid_until: udt('End of validity'),
      public_key_pem: { type: ['string', 'null'], description: 'Public key as PEM', maxLength: 4000, pattern: '^-----BEGIN PUBLIC KEY-----' },
    }, ['certificate_id', 'certificate_sign', 'issuer', 'valid_until']), { max: 10 }),
    protocols: {
      type: 'object',
      description: 'Protocols the meter speaks, by lower-case dotted name ("sml", "modbus.tcp", "dlms.cosem") to whether it is enabled',
      patternProperties: { [PROTOCOL_KEY]: flag('Whether the protocol is enabled') },
      additionalProperties: false,
    },
  };
}

const MCR_FIELDS = Object.keys(mcrBody()).filter((field) => field.startsWith('mcr_'));

function mcrChangeRequest() {
  const required = Object.keys(mcrBody()).filter((field) => field !== 'mcr_deactivated_udt' && field !== 'mcr_deactivated_next_mcr_id');
  return { properties: mcrBody(), required };
}

function moduleFilter() {
  return {
    module_type: typeCode('Module type of the module asked about'),
    module_id: moduleId('Id of the module asked about'),
  };
}

const VERIFICATION_SIGNS = ['COMMUNICATE.ALL', 'CONTROL.ALL', 'SERVICE.ALL', 'FEDERAL.ALL', 'ADMIN.ALL', 'COMMUNICATE.READ', 'CONTROL.CHARGE', 'SERVICE.METER'];

function verifications(description, options = {}) {
  return list(description, object('One right', {
    verification_sign: oneOf('The right: to communicate, control, service, federal (authority) access or administration', VERIFICATION_SIGNS),
    valid_from: udt('Start of the right'),
    valid_until: udt('End of the right; null when open-ended', { nullable: true }),
    approver_type: typeCode('Module type that granted the right'),
    approver_id: moduleId('Id of the module that granted the right'),
  }, ['verification_sign', 'valid_from', 'approver_type', 'approver_id']), { max: 50, ...options });
}

function verificationModule() {
  return {
    module_id: moduleId('Id of the module whose rights are meant'),
    module_type: typeCode('Module type of that module'),
    module_administrator_id: moduleId('Id of the administrator responsible for the module', { nullable: true }),
    module_administrator_name: text('Name of that administrator', { max: 120, nullable: true }),
  };
}

function attributes(options = {}) {
  return dotMap('Further attributes of the module, dot-notated ("ATTRIBUTE.LOCATION.NAME") to value', parameterValue('Value of the attribute'), options);
}

function tariffElement() {
  return object('One price component', {
    element_sign: oneOf('What is charged for', ['TARIFF.ENERGY', 'TARIFF.TIME', 'TARIFF.FLAT', 'TARIFF.PARKING', 'TARIFF.BLOCKING']),
    price: decimal('Price per unit, without VAT', { min: 0 }),
    unit: oneOf('Unit the price is per', ['kWh', 'min', 'h', 'session']),
    vat_percent: decimal('VAT rate, in percent', { min: 0, max: 100, nullable: true }),
    step_size: whole('Billing step in the unit\'s smallest part (Wh, s); 1 bills exactly', { min: 1, default: 1 }),
    conditions: object('When the component applies; absent fields do not restrict', {
      time_from: { type: ['string', 'null'], description: 'Local time of day from which it applies, "HH:MM"', pattern: CLOCK_TIME },
      time_to: { type: ['string', 'null'], description: 'Local time of day until which it applies, "HH:MM"', pattern: CLOCK_TIME },
      days_of_week: list('Days on which it applies', oneOf('Day', ['MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT', 'SUN']), { nullable: true, max: 7 }),
      min_duration_min: whole('Applies after this many minutes', { min: 0, nullable: true }),
      max_power_kw: decimal('Applies up to this power, in kW', { min: 0, nullable: true }),
    }, [], { nullable: true }),
  }, ['element_sign', 'price', 'unit']);
}

function tariff() {
  return object('A tariff', {
    tariff_id: idText('Contract id of the tariff, e.g. "C:DE*PID*T0001"'),
    tariff_name: text('Name shown to people', { min: 1, max: 120 }),
    tariff_sign: sign('Kind of tariff, e.g. "TARIFF.ADHOC", "TARIFF.CONTRACT"'),
    currency: { type: 'string', description: 'Currency, ISO 4217', pattern: CURRENCY, default: 'EUR' },
    valid_from: udt('Start of validity'),
    valid_until: udt('End of validity; null when open-ended', { nullable: true }),
    elements: list('Price components, all of which add up', tariffElement(), { min: 1, max: 20 }),
  }, ['tariff_id', 'tariff_name', 'currency', 'valid_from', 'elements']);
}

function coordinates(description, nullable = false) {
  return object(description, {
    latitude: decimal('Latitude, WGS 84 degrees', { min: -90, max: 90 }),
    longitude: decimal('Longitude, WGS 84 degrees', { min: -180, max: 180 }),
  }, ['latitude', 'longitude'], { nullable });
}

function chargepoint() {
  return object('A charge point with its tariffs', {
    evse_id: evseId(),
    location_id: idText('Id of the location, e.g. "D:loc.example/berlin-mitte-7"', { min: 0, nullable: true }),
    location_name: text('Name of the location', { max: 120, nullable: true }),
    operator_id: idText('Operator id, country code, "*" and three characters, e.g. "DE*PID"', { min: 3, max: 20 }),
    address: object('Postal address', {
      street: text('Street and number', { min: 1, max: 120 }),
      postal_code: idText('Postal code', { min: 1, max: 20 }),
      city: text('City', { min: 1, max: 120 }),
      country_code: { type: 'string', description: 'Country, ISO 3166-1 alpha-2', pattern: COUNTRY_CODE },
    }, ['street', 'postal_code', 'city', 'country_code']),
    coordinates: coordinates('Position of the charge point'),
    power_type: oneOf('Supply', POWER_TYPES),
    power_kw_max: decimal('Largest power, in kW', { min: 0 }),
    connector_types: list('Connectors', oneOf('Connector', CONNECTOR_TYPES), { min: 1, max: 8 }),
    status_sign: oneOf('Availability now', ['AVAILABLE', 'OCCUPIED', 'RESERVED', 'OUTOFORDER', 'UNKNOWN'], { default: 'UNKNOWN' }),
    tariffs: list('Tariffs that apply at the charge point', tariff(), { max: 20 }),
  }, ['evse_id', 'operator_id', 'address', 'coordinates', 'power_type', 'power_kw_max', 'connector_types', 'tariffs']);
}

// --- the families --------------------------------------------------------------

const EMPTY = { properties: {}, required: [] };

export const families = [
  {
    name: 'archive_get',
    request: {
      properties: {
        filters_head: headFilter('Head of the archived message wanted; empty fields match anything'),
        filters_content: contentFilter('Content of the archived record wanted: slash paths into the record ("record/base/process_number") to the value wanted'),
        archived_record_response: flag('Whether the response carries the archived record', { nullable: true, default: true }),
        archived_jws_response: flag('Whether the response carries the signed token the record arrived in', { nullable: true, default: false }),
      },
      required: ['filters_head', 'filters_content', 'archived_record_response', 'archived_jws_response'],
    },
    response: {
      properties: {
        archive_status_sign: sign('Outcome: "FOUND", or "NOTFOUND" and a reason ("NOTFOUND.DELETED", "NOTFOUND.NOACCESS", "NOTFOUND.AMBIGUOUS")', { nullable: true }),
        file: object('The archived record, if found', {
          archive_id: idText('Id of the entry in the archive'),
          archived_udt: udt('When the record was archived'),
          head: ref('definition_head', { description: 'Head of the archived message' }),
          record_base64: {
            type: ['string', 'null'],
            description: 'The archived message\'s JSON, base64-encoded; null unless asked for',
            media: { binaryEncoding: 'base64', type: 'application/json' },
          },
          jws_base64: {
            type: ['string', 'null'],
            description: 'The compact JWS the message arrived in, base64-encoded; null unless asked for',
            media: { binaryEncoding: 'base64', type: 'application/jose' },
          },
          sha256: { type: 'string', description: 'SHA-256 of the archived bytes, lower-case hexadecimal', pattern: SHA256_HEX },
        }, ['archive_id', 'archived_udt', 'head', 'record_base64', 'jws_base64', 'sha256'], { nullable: true }),
      },
      required: ['archive_status_sign', 'file'],
    },
  },
  {
    name: 'archive_list',
    request: {
      properties: {
        filters_head_from: headFilter('Lower bound on the archived heads (record_udt, record_pagination) and exact values for the other fields'),
        filters_head_to: headFilter('Upper bound on the archived heads'),
        filters_content_from: contentFilter('Lower bounds on the content, slash path to value'),
        filters_content_to: contentFilter('Upper bounds on the content, slash path to value'),
        results_max: resultsMax(),
      },
      required: ['filters_head_from', 'filters_head_to', 'filters_content_from', 'filters_content_to', 'results_max'],
    },
    response: {
      properties: {
        results_count: whole('Number of archived records that match, which may exceed the number listed', { min: 0 }),
        archive_records: idMap('The records found: archive id to the archived head', object('An archived record', {
          archived_udt: udt('When it was archived'),
          head: ref('definition_head', { description: 'Head of the archived message' }),
        }, ['archived_udt', 'head'])),
      },
      required: ['results_count', 'archive_records'],
    },
  },
  {
    name: 'charge_event',
    request: {
      properties: {
        base: chargeBase('Base data of the running charge process'),
        events: list('Events since the last report, oldest first', chargeEvent(), { min: 1, max: 50 }),
        legal_subjects: legalSubjects(),
        features: features(),
      },
      required: ['base', 'events', 'legal_subjects'],
    },
    response: EMPTY,
  },
  {
    name: 'charge_process',
    request: {
      properties: {
        base: chargeBase('Base data of the charge process'),
        status: object('State of the process with its start, latest and end readings', {
          status_sign: oneOf('Phase of the process', ['CHARGE.PREPARING', 'CHARGE.CHARGING', 'CHARGE.SUSPENDED', 'CHARGE.FINISHED', 'CHARGE.FAILED']),
          start: meterReading('Reading at the start'),
          actual: meterReading('Latest reading'),
          end: meterReading('Reading at the end; null while running', true),
          energy_wh: decimal('Energy delivered so far, in Wh', { min: 0 }),
        }, ['status_sign', 'start', 'actual', 'end', 'energy_wh']),
        events: events(),
        display: object('What the person was shown about the process', {
          language: { type: 'string', description: 'Language of the texts, ISO 639-1', pattern: '^[a-z]{2}$', default: 'en' },
          lines: list('Lines of text as shown', text('One line', { max: 80 }), { max: 10 }),
          currency: { type: 'string', description: 'Currency of the price, ISO 4217', pattern: CURRENCY, default: 'EUR' },
          price_total: decimal('Price shown, VAT included', { min: 0, nullable: true }),
        }, ['language', 'lines']),
        curves: curves(),
        legal_subjects: legalSubjects(),
        backward_compatible: object('Ids of the same process in older protocols that a back end still expects', {
          legacy_protocol: idText('Name and version of the older protocol', { min: 1, max: 50 }),
          legacy_transaction_id: idText('Transaction id in that protocol', { min: 1, max: 50 }),
        }, ['legacy_protocol', 'legacy_transaction_id'], { nullable: true }),
        features: features(),
      },
      required: ['base', 'status', 'events', 'display', 'curves', 'legal_subjects'],
    },
    response: EMPTY,
  },
  {
    name: 'charge_start',
    request: {
      properties: {
        base: chargeBase('Base data of the process to start; process_number -1 asks the device to assign one'),
        legal_subjects: legalSubjects(),
        features: features(),
      },
      required: ['base', 'legal_subjects'],
    },
    response: {
      properties: {
        base: chargeBase('Base data of the started process, with the process number the device assigned'),
        legal_subjects: legalSubjects(),
        features: features(),
      },
      required: ['base'],
    },
  },
  {
    name: 'display_input',
    request: { properties: { display: display(true), features: features() }, required: ['display'] },
    response: EMPTY,
  },
  {
    name: 'display_output',
    request: { properties: { display: display(false), features: features() }, required: ['display'] },
    response: EMPTY,
  },
  {
    name: 'emaid_get',
    request: {
      properties: {
        inquiry_type: oneOf('Kind of identification presented', ['INQUIRY.RFID', 'INQUIRY.VEHICLE', 'INQUIRY.CARD', 'INQUIRY.APP', 'INQUIRY.DISPLAY']),
        inquiry_details: object('The identification; fill the field of the inquiry type', {
          rfid_uid: { type: ['string', 'null'], description: 'UID of the RFID card, upper-case hexadecimal', pattern: '^(?:[0-9A-F]{8}|[0-9A-F]{14}|[0-9A-F]{20})$' },
          vehicle_id: idText('Vehicle id, "V:" and the id the vehicle sent, e.g. its contract certificate\'s id', { min: 0, nullable: true }),
          vin: { type: ['string', 'null'], description: 'Vehicle identification number', pattern: '^[A-HJ-NPR-Z0-9]{17}$' },
          card_number: idText('Number of a payment or fuel card, masked except the last four digits', { min: 0, max: 30, nullable: true }),
          app_token: idText('Token issued by an app', { min: 0, max: 250, nullable: true }),
          display_input: text('Code entered on a display', { max: 50, nullable: true }),
        }, []),
        device: deviceBlock(),
        legal_subjects: legalSubjects(),
      },
      required: ['inquiry_type', 'inquiry_details', 'device'],
    },
    response: {
      properties: {
        located_flag: flag('Whether a contract was found for the identification'),
        located_details: object('The contract found; null when none', {
          emaid: emaid(),
          provider_type: typeCode('Module type of the provider, usually MSP'),
          provider_id: moduleId('Id of the provider'),
          contract_name: text('Name of the contract as shown to people', { max: 120, nullable: true }),
          valid_until: date('Last day of the contract\'s validity', { nullable: true }),
        }, ['emaid', 'provider_type', 'provider_id'], { nullable: true }),
        presets: object('Settings that come with the contract', {
          tariff_id: idText('Contract id of the tariff that applies', { min: 0, nullable: true }),
          limits: limitValues(),
          plug_and_charge: flag('Whether the vehicle may start later charges by itself', { default: false }),
        }, ['limits']),
      },
      required: ['located_flag', 'located_details', 'presets'],
    },
  },
  {
    name: 'error',
    request: {
      ...reportRequest('error', ['ERROR.PARSING', 'ERROR.PROCESSING', 'ERROR.SYSTEM', 'ERROR.SYSTEM.HARDWARE', 'ERROR.SYSTEM.SOFTWARE']),
      required: ['error_sign', 'error_reference_id', 'errors_count', 'errors'],
    },
    response: EMPTY,
  },
  {
    name: 'key_get',
    request: {
      properties: {
        ...moduleFilter(),
        filters: object('Which keys', {
          key_usage: oneOf('Only keys of this use', ['SIGN', 'TLS', 'ENCRYPT'], { nullable: true }),
          key_status: oneOf('Only keys in this state', ['ACTIVE', 'PENDING', 'REVOKED', 'EXPIRED'], { nullable: true }),
          key_id: kid('Only the key with this key id', { nullable: true }),
        }, []),
      },
      required: ['module_type', 'module_id', 'filters'],
    },
    response: {
      defs: ['definition_key'],
      properties: {
        keys: list('The keys found', ref('definition_key'), { max: 20 }),
        attributes: attributes({ nullable: true }),
      },
      required: ['keys'],
    },
  },
  {
    name: 'mask_output',
    request: {
      properties: {
        mask: object('A display mask', {
          mask_head: object('What the mask is', {
            mask_sign: sign('Mask, dot-notated from "MASK.", e.g. "MASK.CHARGE.START", "MASK.METER.READING"'),
            mask_id: idText('Id of the mask', { min: 1, max: 50 }),
            use_case_sign: sign('Situation the mask serves, e.g. "USECASE.AUTHORIZE", "USECASE.INFORM"'),
            outrun_s: whole('Seconds the mask stays before it runs out; 0 stays until replaced', { min: 0, max: 3600, default: 60 }),
            language: { type: 'string', description: 'Language of the texts, ISO 639-1', pattern: '^[a-z]{2}$', default: 'en' },
            title: text('Title line', { max: 80, nullable: true }),
          }, ['mask_sign', 'mask_id', 'use_case_sign', 'outrun_s', 'language']),
          mask_fields: list('The fields, top to bottom', displayField(false), { min: 1, max: 50 }),
        }, ['mask_head', 'mask_fields']),
        features: features(),
      },
      required: ['mask'],
    },
    response: EMPTY,
  },
  {
    name: 'measurement_change',
    request: mcrChangeRequest(),
    response: { ...EMPTY, nullable: true },
  },
  {
    name: 'measurement_configuration',
    request: mcrChangeRequest(),
    response: { ...EMPTY, nullable: true },
  },
  {
    name: 'measurement_create',
    request: {
      properties: mcrBody(),
      required: ['mcr_sign', 'identification', 'documentation', 'equipment', 'software', 'certificates', 'protocols'],
    },
    response: {
      nullable: true,
      properties: Object.fromEntries(MCR_FIELDS.map((field) => [field, mcrBody()[field]])),
      required: MCR_FIELDS,
    },
  },
  {
    name: 'module_get',
    request: {
      properties: {
        ...moduleFilter(),
        filters: object('Which parts of the master data', {
          parts: list('Parts wanted; empty for all', oneOf('Part', ['KEYS', 'IDENTIFICATION', 'COMMUNICATION', 'VERIFICATIONS', 'ATTRIBUTES']), { max: 5 }),
        }, ['parts']),
      },
      required: ['module_type', 'module_id', 'filters'],
    },
    response: {
      defs: ['definition_key'],
      properties: {
        keys: list('Keys of the module', ref('definition_key'), { max: 20 }),
        identification: object('What the module is', {
          module_type: typeCode('Module type'),
          module_id: moduleId('Id of the module'),
          manufacturer: text('Manufacturer', { min: 1, max: 120 }),
          model: text('Model designation', { min: 1, max: 120 }),
          serial_number: idText('Serial number', { min: 1, max: 120 }),
          firmware_version: idText('Firmware version', { min: 1, max: 50 }),
          commissioned_date: date('Date the module went into service', { nullable: true }),
        }, ['module_type', 'module_id', 'manufacturer', 'model', 'serial_number', 'firmware_version']),
        communication: object('How to reach the module', {
          address: { type: 'string', description: 'Address of the module\'s inbound endpoint, host and port', minLength: 3, maxLength: 250, pattern: String.raw`^[0-9A-Za-z.\-\[\]:]+$` },
          protocol_version: { type: 'string', description: 'Newest protocol version the module speaks', pattern: String.raw`^\d+\.\d+\.\d+$`, default: '1.3.0' },
          jws_algorithm: oneOf('Algorithm the module signs with', ['ES256', 'ES384', 'ES512'], { default: 'ES384' }),
          tls_fingerprint: { type: ['string', 'null'], description: 'SHA-256 fingerprint of the module\'s TLS certificate, lower-case hexadecimal pairs joined by colons', pattern: '^[0-9a-f]{2}(?::[0-9a-f]{2}){31}$' },
          heartbeat_s: whole('Seconds between pings the module expects', { min: 0, max: 86400, default: 300 }),
        }, ['address', 'protocol_version', 'jws_algorithm']),
        verifications: verifications('Rights of the module'),
        attributes: attributes(),
      },
      required: ['keys', 'identification', 'communication', 'verifications', 'attributes'],
    },
  },
  {
    name: 'parameters_delete',
    request: {
      properties: {
        parameters: parameters('Parameters to delete: dot-notated parameter to its present value, or null to delete whatever it holds', parameterValue('Present value, or null')),
        administrators: administrators(),
      },
      required: ['parameters'],
    },
    response: EMPTY,
  },
  {
    name: 'parameters_get',
    request: {
      properties: {
        parameters: parameters('Parameters to read: dot-notated parameter to null (or to a value the reader expects)', parameterValue('null, or the value expected')),
      },
      required: ['parameters'],
    },
    response: {
      properties: {
        parameters: parameters('The parameters read: dot-notated parameter to value', parameterValue('Value of the parameter')),
        administrators: administrators(),
      },
      required: ['parameters'],
    },
  },
  {
    name: 'parameters_list',
    request: {
      properties: {
        filters_from: parameterKeyFilter('Start of the range of parameters listed'),
        filters_to: parameterKeyFilter('End of the range of parameters listed'),
        results_max: resultsMax(),
      },
      required: ['filters_from', 'filters_to', 'results_max'],
    },
    response: {
      properties: {
        results_count: whole('Number of parameters in the range, which may exceed the number listed', { min: 0 }),
        parameters: parameters('The parameters listed: dot-notated parameter to value', parameterValue('Value of the parameter')),
        administrators: administrators(),
      },
      required: ['results_count', 'parameters'],
    },
  },
  {
    name: 'parameters_set',
    request: {
      properties: {
        parameters: parameters('Parameters to set: dot-notated parameter ("PARAMETER.IO.OUT.TIMEOUT", "LIMIT.AC.KW.MAX") to its new value', parameterValue('New value')),
        administrators: administrators(),
      },
      required: ['parameters'],
    },
    response: EMPTY,
  },
  {
    name: 'ping',
    request: {
      properties: { ping: text('Free text carried to the receiver', { max: 250, nullable: true }) },
      required: ['ping'],
    },
    response: {
      properties: { ping: text('Free text answered', { max: 250, nullable: true }) },
      required: ['ping'],
    },
  },
  {
    name: 'status',
    request: {
      ...reportRequest('status', ['STATUS.SYSTEM', 'STATUS.SYSTEM.CHARGE', 'STATUS.SYSTEM.METER', 'STATUS.SYSTEM.NETWORK', 'STATUS.ERROR']),
      required: ['status_sign', 'status_reference_id', 'statuses_count', 'statuses'],
    },
    response: EMPTY,
  },
  {
    name: 'tariffs_list',
    request: {
      properties: {
        tariff_sign: sign('Kind of tariffs wanted, e.g. "TARIFF.ADHOC", "TARIFF.CONTRACT", "TARIFF.ALL"'),
        hardware_sign: sign('Kind of charge points wanted, e.g. "HARDWARE.AC", "HARDWARE.DC", "HARDWARE.ALL"'),
        chargepoints_max: whole('Most charge points to return', { min: 1, max: 500, default: 20 }),
        locations_max: whole('Most locations to return', { min: 1, max: 100, default: 5 }),
        base: object('For whom and when the tariffs are asked', {
          emaid: emaid('EMA id of the contract whose tariffs apply; null for ad-hoc prices', { min: 0, nullable: true }),
          currency: { type: 'string', description: 'Currency wanted, ISO 4217', pattern: CURRENCY, default: 'EUR' },
          planned_udt: udt('When the charge is planned; null for now', { nullable: true }),
          language: { type: 'string', description: 'Language of names, ISO 639-1', pattern: '^[a-z]{2}$', default: 'en' },
        }, ['currency']),
        chargepoints_search: object('Charge points named directly; empty lists leave the choice to the search', {
          evse_ids: list('EVSE ids of the charge points', evseId('An EVSE id'), { max: 100, uniqueItems: true }),
          location_ids: list('Ids of locations whose charge points are wanted', idText('A location id'), { max: 20 }),
        }, ['evse_ids', 'location_ids']),
        search: object('Search around a place', {
          coordinates: coordinates('Centre of the search', true),
          radius_m: whole('Radius in metres', { min: 1, max: 100000, default: 2000 }),
          text: text('Free text matched against location names and addresses', { max: 120, nullable: true }),
        }, ['radius_m'], { nullable: true }),
        charge_limits: object('The charge planned, to price it', {
          energy_kwh: decimal('Energy planned, in kWh', { min: 0, nullable: true }),
          duration_min: whole('Duration planned, in minutes', { min: 0, nullable: true }),
          power_kw_min: decimal('Least power wanted, in kW', { min: 0, nullable: true }),
          connector_types: list('Connectors the vehicle accepts', oneOf('Connector', CONNECTOR_TYPES), { max: 8 }),
        }, ['connector_types']),
        limits: limitValues('Further limits on the answer, dot-notated ("LIMIT.PRICE.KWH.MAX") to their number'),
      },
      required: ['tariff_sign', 'hardware_sign', 'base', 'chargepoints_search', 'charge_limits'],
    },
    response: {
      properties: {
        chargepoints_count: whole('Number of charge points found, which may exceed the number listed', { min: 0 }),
        locations_count: whole('Number of locations the listed charge points are at', { min: 0 }),
        chargepoints: list('The charge points with their tariffs', chargepoint(), { max: 500 }),
      },
      required: ['chargepoints_count', 'locations_count', 'chargepoints'],
    },
  },
  {
    name: 'trigger_delete',
    request: {
      properties: {
        ...triggerHead(),
        trigger_name: text('Name of the trigger, as a check that the right one is deleted', { min: 1, max: 120 }),
        trigger_status: oneOf('State the trigger is in; a module deletes only inactive triggers unless it says otherwise', TRIGGER_STATUSES),
      },
      required: ['trigger_sign', 'trigger_id', 'trigger_name', 'trigger_status'],
    },
    response: EMPTY,
  },
  {
    name: 'trigger_get',
    request: { properties: triggerHead(), required: ['trigger_sign', 'trigger_id'] },
    response: { properties: triggerBody(), required: TRIGGER_REQUIRED },
  },
  {
    name: 'trigger_set',
    request: { properties: triggerBody(), required: TRIGGER_REQUIRED },
    response: EMPTY,
  },
  {
    name: 'triggers_list',
    request: {
      properties: {
        filters_from: object('Start of the range of triggers listed', {
          trigger_id: idText('Trigger id the range starts at; null for the first', { min: 0, max: 50, nullable: true }),
          trigger_sign: oneOf('Only triggers of this kind', TRIGGER_SIGNS, { nullable: true }),
        }, ['trigger_id']),
        filters_to: object('End of the range of triggers listed', {
          trigger_id: idText('Trigger id the range ends at; null for the last', { min: 0, max: 50, nullable: true }),
          trigger_status: oneOf('Only triggers in this state', TRIGGER_STATUSES, { nullable: true }),
        }, ['trigger_id']),
        results_max: resultsMax(),
      },
      required: ['filters_from', 'filters_to', 'results_max'],
    },
    response: {
      properties: {
        triggers_count: whole('Number of triggers in the range, which may exceed the number listed', { min: 0 }),
        triggers: idMap('The triggers: trigger id to trigger sign', oneOf('Kind of trigger', TRIGGER_SIGNS)),
      },
      required: ['triggers_count', 'triggers'],
    },
  },
  {
    name: 'verification_get',
    request: {
      properties: {
        ...verificationModule(),
        filters: object('Which rights', {
          verification_signs: list('Only these rights; empty for all', oneOf('A right', VERIFICATION_SIGNS), { max: 20 }),
          valid_at_udt: udt('Only rights valid at this time; null for all', { nullable: true }),
        }, ['verification_signs']),
      },
      required: ['module_id', 'module_type', 'filters'],
    },
    response: {
      properties: { verifications: verifications('The module\'s rights') },
      required: ['verifications'],
    },
  },
  {
    name: 'verification_set',
    request: {
      properties: {
        ...verificationModule(),
        verifications: verifications('The module\'s rights from now on, replacing the ones it had; an empty list removes all rights'),
      },
      required: ['module_id', 'module_type', 'verifications'],
    },
    response: EMPTY,
  },
];
