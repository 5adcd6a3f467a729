// Two imapflow clients on one folder: keywords stored by one are seen by
// the other (its 'flags' event, FETCH and SEARCH), new mail and expunges
// reach it as 'exists' and 'expunge' events. Prints what B saw as JSON.
// Usage: node imapflow_sessions.js PORT USER PASSWORD
const { ImapFlow } = require('imapflow');

function client(port, user, pass) {
  return new ImapFlow({ host: '127.0.0.1', port: Number(port), secure: false, auth: { user, pass },
                        logger: false, disableAutoIdle: true });
}

async function main() {
  const [port, user, pass] = process.argv.slice(2);
  const a = client(port, user, pass);
  const b = client(port, user, pass);
  await a.connect();
  await b.connect();
  const seen = { exists: [], flags: [], expunge: [] };
  b.on('exists', (e) => seen.exists.push(e.count));
  b.on('flags', (e) => seen.flags.push({ seq: e.seq, flags: [...e.flags].sort() }));
  b.on('expunge', (e) => seen.expunge.push(e.seq));
  const lockA = await a.getMailboxLock('INBOX');
  const lockB = await b.getMailboxLock('INBOX');
  const out = {};
  try {
    out.permanent = [...a.mailbox.permanentFlags];
    const appended = await a.append('INBOX', 'From: flow@example.org\r\nSubject: flow keywords\r\n\r\nbody\r\n',
                                    ['$Work']);
    out.uid = appended.uid;
    await b.noop();
    await a.messageFlagsAdd(String(out.uid), ['$Later', '\\Flagged'], { uid: true });
    await b.noop();
    const msg = await b.fetchOne(String(out.uid), { flags: true }, { uid: true });
    out.fetched = [...msg.flags].sort();
    out.search = await b.search({ keyword: '$Later' }, { uid: true });
    out.unsearch = await b.search({ unKeyword: '$Later' }, { uid: true });
    await a.messageDelete(String(out.uid), { uid: true });
    await b.noop();
    out.seen = seen;
  } finally {
    lockA.release();
    lockB.release();
  }
  await a.logout();
  await b.logout();
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => { console.error(e); process.exit(1); });
