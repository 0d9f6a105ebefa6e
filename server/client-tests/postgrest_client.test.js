// tessaly-backend as a standard PostgREST client library sees it: the server binary runs on a
// loopback port over a fresh database, and every call goes through @supabase/postgrest-js.
// TESSALY_CLIENT_TEST_DB runs the same tests on another database (an empty PostgreSQL one).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { PostgrestClient } from '@supabase/postgrest-js';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.TESSALY_BACKEND ?? join(here, '..', '..', 'build', 'bin', 'tessaly-backend');

let work;
let server;
let base;
let key;
let db;
const env = { ...process.env, TESSALY_JWT_SECRET: randomBytes(32).toString('hex') };

function cli(...args) {
  return execFileSync(binary, [...args, '--db', db], { env, encoding: 'utf8' }).trim();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'tessaly-client-'));
  db = process.env.TESSALY_CLIENT_TEST_DB ?? join(work, 'backend.db');
  key = cli('keygen');
  server = spawn(binary, ['serve', '--db', db, '--port', '0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`backend did not start: ${seen}`)), 10000);
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /Listening on http:\/\/[^:]+:(\d+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    server.on('exit', (code) => reject(new Error(`backend exited with ${code}: ${seen}`)));
  });
  base = `http://127.0.0.1:${port}`;
  cli('commands', 'queue', '--device', 'corv_js', '--type', 'run_script', '--script', 'cleanup');
  cli('commands', 'queue', '--device', 'corv_js', '--type', 'restart');
});

after(async () => {
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.on('exit', resolve));
    server.kill('SIGTERM');
    await exited;
  }
  rmSync(work, { recursive: true, force: true });
});

const client = () =>
  new PostgrestClient(`${base}/rest/v1`, { headers: { apikey: key, Authorization: `Bearer ${key}` } });

test('reads answer with rows, exact counts, order and row ranges', async () => {
  const all = await client().from('scripts').select('slug', { count: 'exact' }).eq('is_active', true);
  assert.equal(all.error, null);
  assert.equal(all.status, 200);
  assert.ok(all.data.length >= 6);
  assert.equal(all.count, all.data.length);

  const slugs = all.data.map((row) => row.slug).sort().reverse();
  const firstTwo = await client().from('scripts').select('slug').order('slug', { ascending: false }).range(0, 1);
  assert.equal(firstTwo.error, null);
  assert.deepEqual(firstTwo.data.map((row) => row.slug), slugs.slice(0, 2));

  const page = await client()
    .from('scripts')
    .select('slug', { count: 'exact' })
    .order('slug', { ascending: false })
    .range(2, 4);
  assert.deepEqual(page.data.map((row) => row.slug), slugs.slice(2, 5));
  assert.equal(page.count, slugs.length);

  const counted = await client().from('scripts').select('*', { count: 'exact', head: true });
  assert.equal(counted.error, null);
  assert.equal(counted.count, all.data.length);
  assert.equal(counted.data, null);

  const limited = await client().from('scripts').select('slug').limit(3);
  assert.equal(limited.data.length, 3);
});

test('comparison, in and is operators filter as PostgREST does', async () => {
  const wanted = ['cleanup', 'fix_network', 'no_such_script'];
  // A Windows agent's catalogue: its own scripts and those for any system (the Linux twins share slugs).
  const listed = await client()
    .from('scripts')
    .select('slug')
    .in('slug', wanted)
    .or('os.is.null,os.eq.windows')
    .order('slug');
  assert.equal(listed.error, null);
  assert.deepEqual(listed.data.map((row) => row.slug), ['cleanup', 'fix_network']);

  const all = (await client().from('scripts').select('slug')).data.map((row) => row.slug);
  const cases = [
    ['gt', (s) => s > 'fix_network'],
    ['gte', (s) => s >= 'fix_network'],
    ['lt', (s) => s < 'fix_network'],
    ['lte', (s) => s <= 'fix_network'],
  ];
  for (const [op, keep] of cases) {
    const res = await client().from('scripts').select('slug')[op]('slug', 'fix_network');
    assert.equal(res.error, null, op);
    assert.deepEqual(res.data.map((row) => row.slug).sort(), all.filter(keep).sort(), op);
  }

  const commands = await client()
    .from('agent_commands')
    .select('command_type, script_id')
    .eq('device_id', 'corv_js')
    .is('script_id', null);
  assert.deepEqual(commands.data, [{ command_type: 'restart', script_id: null }]);

  const withEquals = await client().from('scripts').select('slug').eq('slug', 'zzz=eq.cleanup');
  assert.deepEqual(withEquals.data, []);
});

test('single() gets one object, or a 406 error when the rows are not exactly one', async () => {
  const one = await client()
    .from('scripts')
    .select('slug, language')
    .eq('slug', 'cleanup')
    .eq('os', 'windows')
    .single();
  assert.equal(one.error, null);
  assert.equal(one.data.slug, 'cleanup');
  assert.ok(!Array.isArray(one.data));

  const many = await client().from('scripts').select('slug').single();
  assert.equal(many.status, 406);
  assert.equal(many.error.code, 'PGRST116');

  const none = await client().from('scripts').select('slug').eq('slug', 'nope').maybeSingle();
  assert.equal(none.error, null);
  assert.equal(none.data, null);
});

test('errors carry code, message, details and hint', async () => {
  const missing = await client().from('no_such_table').select('*');
  assert.equal(missing.status, 404);
  for (const field of ['code', 'message', 'details', 'hint']) {
    assert.ok(field in missing.error, field);
  }
  assert.equal(missing.error.code, 'PGRST205');

  const badColumn = await client().from('scripts').select('slug').order('nope');
  assert.equal(badColumn.status, 400);
  assert.equal(badColumn.error.code, '42703');

  const noKey = await new PostgrestClient(`${base}/rest/v1`).from('scripts').select('*');
  assert.equal(noKey.status, 401);
});

test('inserts store rows and can return them', async () => {
  const stored = await client()
    .from('support_requests')
    .insert({ type: 'question', description: 'Imprimante', status: 'pending', priority: 'normal' });
  assert.equal(stored.error, null);
  assert.equal(stored.status, 201);

  const returned = await client()
    .from('support_requests')
    .insert({ type: 'bug', description: 'Écran noir' })
    .select('type, description, status')
    .single();
  assert.equal(returned.error, null);
  assert.deepEqual(returned.data, { type: 'bug', description: 'Écran noir', status: 'pending' });

  const refused = await client().from('support_requests').insert({ type: 'bug', nope: 1 });
  assert.equal(refused.status, 400);
  assert.equal(refused.error.code, 'PGRST204');
});

test('raw HTTP: preflights allow the client headers and inserts need JSON', async () => {
  const preflight = await fetch(`${base}/rest/v1/scripts`, {
    method: 'OPTIONS',
    headers: {
      Origin: 'http://127.0.0.1:5173',
      'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'apikey,authorization,content-type,x-client-info,accept-profile,content-profile,prefer,range',
    },
  });
  assert.equal(preflight.status, 204);
  const allowed = preflight.headers.get('access-control-allow-headers').split(',').map((h) => h.trim());
  for (const header of ['x-client-info', 'accept-profile', 'content-profile', 'prefer', 'range', 'apikey']) {
    assert.ok(allowed.includes(header), header);
  }

  const text = await fetch(`${base}/rest/v1/support_requests`, {
    method: 'POST',
    headers: { apikey: key, 'Content-Type': 'text/plain' },
    body: JSON.stringify({ type: 'bug', description: 'x' }),
  });
  assert.equal(text.status, 415);
  const body = await text.json();
  assert.deepEqual(Object.keys(body).sort(), ['code', 'details', 'hint', 'message']);

  const ranged = await fetch(`${base}/rest/v1/scripts?select=slug&order=slug`, {
    headers: { apikey: key, Range: '0-1', 'Range-Unit': 'items' },
  });
  assert.equal(ranged.status, 200);
  assert.equal((await ranged.json()).length, 2);
  assert.match(ranged.headers.get('content-range'), /^0-1\/\*$/);
});

test('like, ilike, not and logic trees filter as PostgREST does', async () => {
  // One system's catalogue: each quick action has one script per system under the same slug.
  const all = (await client().from('scripts').select('slug').eq('os', 'windows')).data
    .map((row) => row.slug)
    .sort();
  const slugs = async (query) => {
    const res = await query;
    assert.equal(res.error, null, JSON.stringify(res.error));
    return res.data.map((row) => row.slug).sort();
  };
  const rows = () => client().from('scripts').select('slug').eq('os', 'windows');
  assert.deepEqual(await slugs(rows().like('slug', 'fix*')), all.filter((s) => s.startsWith('fix')));
  assert.deepEqual(await slugs(rows().like('slug', 'FIX*')), []);
  assert.deepEqual(await slugs(rows().ilike('slug', 'FIX*')), all.filter((s) => s.startsWith('fix')));
  assert.deepEqual(await slugs(rows().like('slug', '%_up')), all.filter((s) => /.+up$/.test(s)));
  assert.deepEqual(await slugs(rows().not('slug', 'like', 'fix*')), all.filter((s) => !s.startsWith('fix')));
  assert.deepEqual(await slugs(rows().not('slug', 'in', '(cleanup,fix_network)')),
    all.filter((s) => s !== 'cleanup' && s !== 'fix_network'));
  assert.deepEqual(await slugs(rows().or('slug.eq.cleanup,slug.eq.fix_network')), ['cleanup', 'fix_network']);
  assert.deepEqual(
    await slugs(rows().or('slug.eq.cleanup,and(slug.gte.fix,slug.lt.fiy)')),
    all.filter((s) => s === 'cleanup' || s.startsWith('fix')),
  );
  assert.deepEqual(await slugs(rows().or('slug.eq.cleanup,slug.eq.cleanup').eq('slug', 'fix_network')), []);

  const anded = await fetch(`${base}/rest/v1/scripts?select=slug&os=eq.windows&and=(slug.gte.c,slug.lt.d)`, {
    headers: { apikey: key },
  });
  assert.deepEqual((await anded.json()).map((row) => row.slug).sort(), all.filter((s) => s >= 'c' && s < 'd'));

  // An or-group never stands in for the device filter of agent commands.
  const sneaky = await client().from('agent_commands').select('id').or('device_id.eq.corv_js,device_id.neq.x');
  assert.equal(sneaky.status, 403);
  const negated = await client().from('agent_commands').select('id').not('device_id', 'eq', 'x');
  assert.equal(negated.status, 403);
});

test('booleans take every spelling PostgreSQL accepts', async () => {
  const active = (await client().from('scripts').select('slug').eq('is_active', true)).data.length;
  for (const literal of ['1', 'TRUE', 't', 'yes', 'On', 'Y']) {
    const res = await client().from('scripts').select('slug').eq('is_active', literal);
    assert.equal(res.error, null, literal);
    assert.equal(res.data.length, active, literal);
  }
  for (const literal of ['0', 'FALSE', 'f', 'no', 'off']) {
    const res = await client().from('scripts').select('slug').eq('is_active', literal);
    assert.equal(res.error, null, literal);
    assert.equal(res.data.length, 0, literal);
  }
  const bad = await client().from('scripts').select('slug').eq('is_active', 'maybe');
  assert.equal(bad.error.code, '22P02');
});

test('ascending order puts NULLs last and descending first', async () => {
  const read = async (ascending) =>
    (await client()
      .from('agent_commands')
      .select('script_id')
      .eq('device_id', 'corv_js')
      .order('script_id', { ascending })).data.map((row) => row.script_id);
  const up = await read(true);
  assert.equal(up.length, 2);
  assert.notEqual(up[0], null);
  assert.equal(up[1], null);
  assert.deepEqual(await read(false), [null, up[0]]);
  const explicit = await client()
    .from('agent_commands')
    .select('script_id')
    .eq('device_id', 'corv_js')
    .order('script_id', { ascending: true, nullsFirst: true });
  assert.equal(explicit.data[0].script_id, null);
});

test('planned and estimated counts are numbers; an insert counts its rows', async () => {
  const exact = (await client().from('scripts').select('slug', { count: 'exact' })).count;
  for (const count of ['planned', 'estimated']) {
    const res = await client().from('scripts').select('slug', { count });
    assert.equal(res.error, null);
    assert.equal(res.count, exact, count);
  }
  const inserted = await client()
    .from('support_requests')
    .insert([{ type: 'question', description: 'a' }, { type: 'question', description: 'b' }], { count: 'exact' });
  assert.equal(inserted.error, null);
  assert.equal(inserted.count, 2);
});

test('an unknown schema is refused with PGRST106', async () => {
  const read = await client().schema('private').from('scripts').select('slug');
  assert.equal(read.status, 406);
  assert.equal(read.error.code, 'PGRST106');
  const write = await client().schema('private').from('support_requests').insert({ type: 'bug', description: 'x' });
  assert.equal(write.status, 406);
  assert.equal(write.error.code, 'PGRST106');
  const fine = await client().schema('public').from('scripts').select('slug').limit(1);
  assert.equal(fine.error, null);
});

test('check_update answers GET and HEAD with its argument in the query string', async () => {
  const got = await client().rpc('check_update', { current_version: '2.0.0' }, { get: true });
  assert.equal(got.error, null, JSON.stringify(got.error));
  assert.equal(typeof got.data.update_available, 'boolean');
  const posted = await client().rpc('check_update', { current_version: '2.0.0' });
  assert.deepEqual(got.data, posted.data);
  const head = await client().rpc('check_update', { current_version: '2.0.0' }, { head: true });
  assert.equal(head.status, 200);
  const missing = await client().rpc('check_update', {}, { get: true });
  assert.equal(missing.status, 400);
});

test('key errors carry PostgREST codes', async () => {
  const none = await new PostgrestClient(`${base}/rest/v1`).from('scripts').select('slug');
  assert.equal(none.status, 401);
  assert.equal(none.error.code, 'PGRST302');
  const forged = await new PostgrestClient(`${base}/rest/v1`, {
    headers: { apikey: `${key}x`, Authorization: `Bearer ${key}x` },
  }).from('scripts').select('slug');
  assert.equal(forged.status, 401);
  assert.equal(forged.error.code, 'PGRST301');
});

test('a NUL in a column name is escaped in the message, not cut', async () => {
  const res = await client().from('scripts').select('slug').eq('no\u0000pe', 'x');
  assert.equal(res.error.code, '42703');
  assert.match(res.error.message, /^column scripts\.no\\u0000pe does not exist$/);
});

test('select takes aliases and casts on plain columns', async () => {
  const res = await client()
    .from('scripts')
    .select('name:slug, active:is_active::text, slug::text, id')
    .eq('slug', 'cleanup')
    .eq('os', 'windows')
    .single();
  assert.equal(res.error, null, JSON.stringify(res.error));
  assert.deepEqual(Object.keys(res.data), ['name', 'active', 'slug', 'id']);
  assert.equal(res.data.name, 'cleanup');
  assert.equal(res.data.active, 'true');
  const badType = await client().from('scripts').select('slug::nosuchtype');
  assert.equal(badType.status, 400);
  const badCast = await client().from('scripts').select('slug::integer').eq('slug', 'cleanup');
  assert.equal(badCast.error.code, '22P02');
});

test('ranges, media types, preferences, paths and arguments answer as PostgREST does', async () => {
  const h = { apikey: key, Authorization: `Bearer ${key}` };
  const get = (path, extra = {}) => fetch(`${base}/rest/v1/${path}`, { headers: { ...h, ...extra } });
  const code = async (res) => (await res.json()).code;
  const total = (await (await get('scripts?select=slug')).json()).length;
  const partial = await client().from('scripts').select('slug', { count: 'exact' }).range(0, 1);
  assert.equal(partial.status, 206);
  assert.equal(partial.count, total);
  const past = await get(`scripts?select=slug&offset=${total + 5}`, { Prefer: 'count=exact' });
  assert.equal(past.status, 416);
  assert.equal(await code(past), 'PGRST103');
  const csv = await get('scripts?select=slug', { Accept: 'text/csv' });
  assert.equal(csv.status, 406);
  assert.equal(await code(csv), 'PGRST107');
  const strict = await get('scripts?select=slug', { Prefer: 'handling=strict, frobnicate=yes' });
  assert.equal(strict.status, 400);
  assert.equal(await code(strict), 'PGRST122');
  const applied = await get('scripts?select=slug', { Prefer: 'handling=strict, count=exact' });
  assert.equal(applied.headers.get('preference-applied'), 'handling=strict, count=exact');
  const located = await fetch(`${base}/rest/v1/support_requests`, {
    method: 'POST',
    headers: { ...h, 'Content-Type': 'application/json', Prefer: 'return=headers-only' },
    body: JSON.stringify({ type: 'bug', description: 'located' }),
  });
  assert.equal(located.status, 201);
  assert.match(located.headers.get('location'), /^\/support_requests\?id=eq\./);
  const quoted = await get('scripts?select=slug&os=eq.windows&slug=in.(cle"anup,cleanup)');
  assert.deepEqual(await quoted.json(), [{ slug: 'cleanup' }]);
  const unknown = await client().from('no_such_table').select('*');
  assert.equal(unknown.status, 404);
  assert.equal(unknown.error.code, 'PGRST205');
  const argument = await client().rpc('check_update', { current_version: '2.0.0', x: 1 }, { get: true });
  assert.equal(argument.status, 404);
  assert.equal(argument.error.code, 'PGRST202');
  const body = await (await get('scripts?select=slug')).text();
  const head = await fetch(`${base}/rest/v1/scripts?select=slug`, { method: 'HEAD', headers: h });
  assert.equal(head.headers.get('content-length'), String(Buffer.byteLength(body)));
  assert.equal((await get('scripts/?select=slug')).status, 200);
  const empty = await client().from('scripts').select('slug').in('slug', []);
  assert.deepEqual(empty.data, []);
  const allRows = await get('scripts?select=slug&slug=not.in.()');
  assert.equal((await allRows.json()).length, total);
  const nul = await get('scripts?slug=eq.cleanup%00');
  assert.equal(nul.status, 400);
});
