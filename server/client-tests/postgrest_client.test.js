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
  const listed = await client().from('scripts').select('slug').in('slug', wanted).order('slug');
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
  const one = await client().from('scripts').select('slug, language').eq('slug', 'cleanup').single();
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
  assert.equal(missing.error.code, '42P01');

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
