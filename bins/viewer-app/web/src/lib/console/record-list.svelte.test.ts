import { afterEach, describe, expect, test } from 'vitest';
import { flushSync } from 'svelte';
import { CachedQuery } from '$lib/api/query-cache.svelte';
import type { ConsoleContext } from './context';
import { CreateForm, RecordList } from './record-list.svelte';

type Thing = { id: string; name: string };

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: Error) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

const stops: (() => void)[] = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

/** A record list over per-organisation queries whose answers the test sets; the effect follows it as a page does. */
function setup(lists: Record<string, Thing[]>, other: CachedQuery<unknown> | null = null, keepSelection = false) {
  let org = $state<string | null>('o1');
  const queries = new Map<string, CachedQuery<Thing[]>>();
  const context: ConsoleContext = { orgId: () => org, bearer: () => ({}), can: () => true, confirm: async () => true };
  const list = new RecordList<Thing>({
    context,
    list: (id) => {
      if (!queries.has(id)) queries.set(id, new CachedQuery(async () => [...lists[id]], 0));
      return queries.get(id)!;
    },
    searchIn: (t) => [t.name],
    others: () => [other],
    keepSelection
  });
  const switched: (string | null)[] = [];
  stops.push(
    $effect.root(() => {
      $effect(() => {
        if (list.follow()) switched.push(list.orgId);
      });
    })
  );
  const load = async (id: string) => {
    flushSync();
    await list.query?.refresh();
    await settle();
    return queries.get(id)!;
  };
  return {
    list,
    load,
    switched,
    setOrg: (id: string | null) => ((org = id), flushSync()),
    /** Switches without running the page's effect: what a render reads before the selection is brought in step. */
    setOrgUnsettled: (id: string | null) => (org = id)
  };
}

describe('RecordList', () => {
  test('the selection follows the list: first record, search, a record gone, another organisation', async () => {
    const lists = { o1: [{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta' }], o2: [{ id: 'c', name: 'Gamma' }] };
    const { list, load, switched, setOrg } = setup(lists);
    flushSync();
    expect(list.selectedId).toBeNull();
    const o1 = await load('o1');
    expect(list.selected?.id).toBe('a');

    list.select('b');
    list.search = ' ALP ';
    flushSync();
    expect(list.shown.map((t) => t.id)).toEqual(['a']);
    expect(list.selected?.id).toBe('b');

    // Deleted elsewhere: the next answer lacks it.
    lists.o1 = [lists.o1[0]];
    await o1.refresh();
    await settle();
    expect(list.selected?.id).toBe('a');

    setOrg('o2');
    expect(list.selectedId).toBeNull();
    await load('o2');
    expect(list.selected?.id).toBe('c');
    expect(switched).toEqual(['o1', 'o2']);
  });

  test('a selection never reads as an id of another organisation, even before the effect has run', async () => {
    const { list, load, setOrgUnsettled } = setup({ o1: [{ id: 'a', name: 'Alpha' }], o2: [{ id: 'c', name: 'Gamma' }] });
    await load('o1');
    expect(list.selectedId).toBe('a');
    setOrgUnsettled('o2');
    expect(list.selectedId).toBeNull();
    expect(list.selected).toBeNull();
  });

  test('a kept selection: another organisation and a record deleted elsewhere leave the prompt; a deletion here picks the first', async () => {
    const lists = { o1: [{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta' }], o2: [{ id: 'c', name: 'Gamma' }] };
    const { list, load, setOrg } = setup(lists, null, true);
    const o1 = await load('o1');
    expect(list.selected?.id).toBe('a');

    list.select('b');
    setOrg('o2');
    await load('o2');
    expect(list.selected).toBeNull();
    list.select('c');
    flushSync();
    expect(list.selected?.id).toBe('c');

    setOrg('o1');
    list.select('b');
    lists.o1 = [lists.o1[0]];
    await o1.refresh();
    await settle();
    expect(list.selected).toBeNull();

    // Deleted here: the caller drops it once the new list is in.
    list.select('a');
    lists.o1 = [{ id: 'd', name: 'Delta' }];
    await o1.refresh();
    list.unselect('o1', 'a');
    await settle();
    expect(list.selected?.id).toBe('d');
  });

  test("an action's failure shows only while its organisation is active, ahead of the queries' errors", async () => {
    const other = new CachedQuery<unknown>(async () => Promise.reject(new Error('members unavailable')), 0);
    const { list, load, setOrg } = setup({ o1: [{ id: 'a', name: 'Alpha' }], o2: [] }, other);
    await load('o1');
    await other.refresh();
    await settle();
    expect(list.error).toBe('members unavailable');

    const call = deferred<void>();
    const done = list.act(() => call.promise);
    call.reject(new Error('refused'));
    expect(await done).toBe(false);
    flushSync();
    expect(list.error).toBe('refused');

    list.clearError();
    const late = deferred<void>();
    const lateDone = list.act(() => late.promise);
    setOrg('o2');
    late.reject(new Error('answer for the old organisation'));
    expect(await lateDone).toBe(false);
    flushSync();
    expect(list.error).toBe('members unavailable');
    expect(await list.act(async () => {})).toBe(true);
  });
});

describe('CreateForm', () => {
  test('a creation closes and empties the dialog and selects the new record; a refusal keeps both', async () => {
    const lists = { o1: [{ id: 'a', name: 'Alpha' }], o2: [] as Thing[] };
    const { list, load, setOrg } = setup(lists);
    await load('o1');
    const form = new CreateForm(list);
    form.open = true;
    form.name = '  ';
    flushSync();
    expect(form.canSubmit).toBe(false);

    form.name = ' Beta ';
    form.description = '   ';
    await form.submit(async () => Promise.reject(new Error('name taken')));
    expect([form.open, form.name, form.error]).toEqual([true, ' Beta ', 'name taken']);

    const sent: unknown[] = [];
    await form.submit(async (org, record) => {
      sent.push([org, record]);
      lists.o1 = [...lists.o1, { id: 'b', name: 'Beta' }];
      return { id: 'b' };
    });
    await settle();
    expect(sent).toEqual([['o1', { name: 'Beta', description: null }]]);
    expect([form.open, form.name, form.error, list.selected?.id]).toEqual([false, '', null, 'b']);

    // Created while another organisation became active: nothing of it is selected there.
    form.name = 'Late';
    const answer = deferred<{ id: string }>();
    const done = form.submit(() => answer.promise);
    setOrg('o2');
    answer.resolve({ id: 'late' });
    await done;
    await settle();
    expect(list.selectedId).toBeNull();
  });
});
