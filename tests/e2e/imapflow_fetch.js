// Fetches one message by UID with npm's imapflow and prints its envelope,
// body structure and source as JSON. Usage: node imapflow_fetch.js PORT USER PASSWORD UID
const { ImapFlow } = require('imapflow');

async function main() {
  const [port, user, pass, uid] = process.argv.slice(2);
  const client = new ImapFlow({ host: '127.0.0.1', port: Number(port), secure: false, auth: { user, pass },
                                logger: false, disableAutoIdle: true });
  await client.connect();
  const lock = await client.getMailboxLock('INBOX');
  try {
    const msg = await client.fetchOne(uid, { envelope: true, bodyStructure: true, source: true }, { uid: true });
    process.stdout.write(JSON.stringify({ envelope: msg.envelope, structure: msg.bodyStructure,
                                          source: msg.source.toString('latin1') }));
  } finally {
    lock.release();
  }
  await client.logout();
}

main().catch((e) => { console.error(e); process.exit(1); });
