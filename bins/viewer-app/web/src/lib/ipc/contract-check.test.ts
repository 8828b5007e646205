import { describe, expect, test } from 'vitest';
import { checkArgs, checkValue, type ContractType } from './contract-check';

const ref = (name: string): ContractType => ({ ref: name });
const monitor = { id: 'm1', name: '', width: 1920, height: 1080, is_primary: true, is_selected: false, available_modes: [] };

describe('checkValue', () => {
  test.each<{ name: string; type: ContractType; value: unknown; problem: string | null }>([
    { name: 'uint', type: 'uint', value: 3, problem: null },
    { name: 'negative uint', type: 'uint', value: -1, problem: 'value: expected uint, got number -1' },
    { name: 'fraction for int', type: 'int', value: 1.5, problem: 'value: expected int, got number 1.5' },
    { name: 'byte out of range', type: { list: 'byte' }, value: [0, 256], problem: 'value[1]: expected byte, got number 256' },
    { name: 'infinite number', type: 'number', value: Infinity, problem: 'value: expected number, got number Infinity' },
    { name: 'nullable null', type: { nullable: 'text' }, value: null, problem: null },
    { name: 'literal', type: { literal: 'relay' }, value: 'direct', problem: 'value: expected "relay", got the text "direct"' },
    { name: 'tuple length', type: { tuple: ['text', 'uint'] }, value: ['a'], problem: 'value: expected a list of 2, got a list' },
    { name: 'record with optional key left out', type: ref('SessionEvent'), value: { status: 'paired', message: null, path: null, relay: null, session_id: 's' }, problem: null },
    { name: 'record with unknown key', type: ref('DisplayMode'), value: { width: 1, height: 2, depth: 3 }, problem: 'value.depth: not in the contract' },
    { name: 'record missing a key', type: ref('DisplayMode'), value: { width: 1 }, problem: 'value.height: missing' },
    { name: 'nested ref', type: ref('MonitorList'), value: { monitors: [monitor, { ...monitor, available_modes: [{ width: 'x', height: 1 }] }] }, problem: 'value.monitors[1].available_modes[0].width: expected uint, got the text "x"' },
    { name: 'tagged form with a bad field', type: ref('HostControlCmd'), value: { kind: 'set_quality', quality: 'ultra' }, problem: 'value.quality: the text "ultra" matches none of the 3 forms' },
    { name: 'unknown tag', type: ref('HostControlCmd'), value: { kind: 'explode' }, problem: 'value: an object matches none of the 17 forms' },
    { name: 'tag alone', type: ref('HostControlCmd'), value: { kind: 'reboot' }, problem: null },
    { name: 'channel token', type: 'channel', value: '__KR_CHANNEL__:4', problem: null },
    { name: 'any other text as a channel', type: 'channel', value: '4', problem: 'value: expected channel, got the text "4"' }
  ])('$name', ({ type, value, problem }) => {
    expect(checkValue(type, value)).toBe(problem);
  });
});

describe('checkArgs', () => {
  test.each([
    { name: 'no arguments', command: 'auth_state', args: {}, problem: null },
    { name: 'a key the command lacks', command: 'auth_state', args: { force: true }, problem: 'args.force: not in the contract' },
    { name: 'nullable argument', command: 'sync_auth_token', args: { token: null, email: null }, problem: null },
    { name: 'unknown command', command: 'format_disk', args: {}, problem: 'format_disk: not a command of the contract' }
  ])('$name', ({ command, args, problem }) => {
    expect(checkArgs(command, args)).toBe(problem);
  });
});
