// Checks a JSON value against a type of the page-core contract (format in
// bins/viewer-app/contract/README.md). Used for event payloads and command
// answers in the page, and for command arguments by the fake core.
import { contract } from './contract.gen';
import { CHANNEL_TOKEN_PREFIX } from './channel';

/** A contract type as it appears in the contract file. */
export type ContractType = string | { readonly [form: string]: unknown };

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const describe = (v: unknown): string => {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'a list';
  if (typeof v === 'string') return `the text ${JSON.stringify(v.length > 40 ? v.slice(0, 40) + '…' : v)}`;
  if (typeof v === 'object') return 'an object';
  return `${typeof v} ${String(v)}`;
};

function isChannel(v: unknown): boolean {
  if (typeof v === 'string') return v.startsWith(CHANNEL_TOKEN_PREFIX);
  if (isRecord(v) && typeof v.toJSON === 'function') {
    const token = (v.toJSON as () => unknown)();
    return typeof token === 'string' && token.startsWith(CHANNEL_TOKEN_PREFIX);
  }
  return false;
}

function checkScalar(type: string, v: unknown): boolean {
  switch (type) {
    case 'null':
      return v === null;
    case 'bool':
      return typeof v === 'boolean';
    case 'text':
      return typeof v === 'string';
    case 'number':
      return typeof v === 'number' && Number.isFinite(v);
    case 'int':
      return Number.isInteger(v);
    case 'uint':
      return Number.isInteger(v) && (v as number) >= 0;
    case 'byte':
      return Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 255;
    case 'any':
      return v !== undefined;
    case 'channel':
      return isChannel(v);
    default:
      throw new Error(`contract: unknown type "${type}"`);
  }
}

/** Checks an object's keys against record fields: unknown keys are refused. */
function checkFields(fields: Record<string, ContractType>, v: unknown, at: string): string | null {
  if (!isRecord(v)) return `${at}: expected an object, got ${describe(v)}`;
  for (const name of Object.keys(v)) {
    if (!(name in fields) && v[name] !== undefined) return `${at}.${name}: not in the contract`;
  }
  for (const [name, field] of Object.entries(fields)) {
    const optional = isRecord(field) && 'optional' in field;
    if (v[name] === undefined) {
      if (optional) continue;
      return `${at}.${name}: missing`;
    }
    const problem = check(optional ? ((field as { optional: ContractType }).optional) : field, v[name], `${at}.${name}`);
    if (problem !== null) return problem;
  }
  return null;
}

/** Whether `option` is a record with a literal member that `v` carries (a tag such as `kind`). */
function tagMatches(option: ContractType, v: unknown): boolean {
  if (typeof option === 'string' || !('record' in option) || !isRecord(v)) return false;
  return Object.entries(option.record as Record<string, ContractType>).some(
    ([name, field]) => typeof field === 'object' && 'literal' in field && v[name] === field.literal
  );
}

function check(type: ContractType, v: unknown, at: string): string | null {
  if (typeof type === 'string') return checkScalar(type, v) ? null : `${at}: expected ${type}, got ${describe(v)}`;
  const [form, arg] = Object.entries(type)[0] as [string, unknown];
  switch (form) {
    case 'literal':
      return v === arg ? null : `${at}: expected ${JSON.stringify(arg)}, got ${describe(v)}`;
    case 'nullable':
      return v === null ? null : check(arg as ContractType, v, at);
    case 'optional':
      return v === undefined ? null : check(arg as ContractType, v, at);
    case 'list': {
      if (!Array.isArray(v)) return `${at}: expected a list, got ${describe(v)}`;
      for (let i = 0; i < v.length; i++) {
        const problem = check(arg as ContractType, v[i], `${at}[${i}]`);
        if (problem !== null) return problem;
      }
      return null;
    }
    case 'tuple': {
      const items = arg as ContractType[];
      if (!Array.isArray(v) || v.length !== items.length) return `${at}: expected a list of ${items.length}, got ${describe(v)}`;
      for (let i = 0; i < items.length; i++) {
        const problem = check(items[i], v[i], `${at}[${i}]`);
        if (problem !== null) return problem;
      }
      return null;
    }
    case 'record':
      return checkFields(arg as Record<string, ContractType>, v, at);
    case 'oneOf': {
      const options = arg as ContractType[];
      for (const option of options) if (check(option, v, at) === null) return null;
      // A tagged form whose tag matches explains best what is wrong.
      const tagged = options.find((option) => tagMatches(option, v));
      return tagged !== undefined ? check(tagged, v, at) : `${at}: ${describe(v)} matches none of the ${options.length} forms`;
    }
    case 'ref': {
      const named = (contract.types as Record<string, ContractType>)[arg as string];
      if (named === undefined) throw new Error(`contract: no type named "${String(arg)}"`);
      return check(named, v, at);
    }
    default:
      throw new Error(`contract: unknown type form "${form}"`);
  }
}

/** The first way `value` differs from `type`, or null when it matches. `at` names the value in the text. */
export function checkValue(type: ContractType, value: unknown, at = 'value'): string | null {
  return check(type, value, at);
}

/** The payload check of one event; null when the event is not in the contract. */
export function eventPayloadType(event: string): ContractType | null {
  const entry = (contract.events as Record<string, { payload: ContractType }>)[event];
  return entry === undefined ? null : entry.payload;
}

/** The argument and answer types of one command; null when the command is not in the contract. */
export function commandTypes(command: string): { args: Record<string, ContractType>; answer: ContractType } | null {
  const entry = (contract.commands as Record<string, { args: Record<string, ContractType>; answer: ContractType }>)[command];
  return entry ?? null;
}

/** Checks a command's argument object: exact keys, as a record. */
export function checkArgs(command: string, args: unknown): string | null {
  const types = commandTypes(command);
  if (types === null) return `${command}: not a command of the contract`;
  return checkFields(types.args, args ?? {}, 'args');
}
