// A remote WebRTC peer for the stack's tests, built on an independent
// implementation. Usage: node wrtc_peer.js offer|answer <node_modules folder>
// [channel options as JSON, for the channel an offer opens] [transport [refused]]
// With "transport" the peer speaks as the transport's far end: its greeting is
// a whole-message fragment, and after its description it gives its
// candidates as "CANDIDATE <candidate-init JSON>" lines ended by
// "END-OF-CANDIDATES"; it takes the same lines from stdin. With "refused" the
// test expects the other end to close the channel as it opens, and the peer
// sends no greeting on it.
// Lines on stdin/stdout: "OFFER <sdp>" / "ANSWER <sdp>" with "|" for line
// ends, then "OPEN", "CLOSED" or "FAILED". Every data-channel message that
// arrives is sent back unchanged; the first message after opening is "hello".
const path = require('path');
const role = process.argv[2];
const wrtc = require(path.join(process.argv[3], '@roamhq/wrtc'));
const readline = require('readline');

const transport = process.argv[5] === 'transport';
const refused = transport && process.argv[6] === 'refused';
const pc = new wrtc.RTCPeerConnection({ iceServers: [] });
const candidates = [];
let remoteSet;
const remoteReady = new Promise((resolve) => { remoteSet = resolve; });
const say = (line) => process.stdout.write(line + '\n');
const flat = (sdp) => sdp.replace(/\r\n/g, '|');
const unflat = (text) => text.replace(/\|/g, '\r\n');

function gathered() {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') resolve(); };
    pc.onicecandidate = (e) => { if (e.candidate) candidates.push(e.candidate); else resolve(); };
  });
}

function serve(channel) {
  channel.binaryType = 'arraybuffer';
  const hello = transport ? Buffer.concat([Buffer.from([0]), Buffer.from('hello')]) : Buffer.from('hello');
  // A channel the other end refuses can be closing by the time its opening
  // is reported here (its readyState may not show it yet); sending on it then
  // throws, and the close still comes. A send that meets the close while the
  // binding is tearing the channel down can crash the whole process instead,
  // so nothing is sent on a channel the test expects to be refused.
  const send = (data) => {
    try {
      channel.send(data);
    } catch (e) {
      if (e.name !== 'InvalidStateError') throw e;
    }
  };
  const opened = () => {
    say('OPEN');
    if (!refused) send(hello);
  };
  if (channel.readyState === 'open') opened(); else channel.onopen = opened;
  channel.onmessage = (e) => send(e.data);
  channel.onclose = () => { say('CLOSED'); setTimeout(() => process.exit(0), 100); };
}

pc.onconnectionstatechange = () => {
  if (pc.connectionState === 'failed') { say('FAILED'); setTimeout(() => process.exit(0), 100); }
};

function tellCandidates() {
  if (!transport) return;
  for (const c of candidates) say('CANDIDATE ' + JSON.stringify({ candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex }));
  say('END-OF-CANDIDATES');
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', async (line) => {
  if (!line.startsWith('CANDIDATE ')) return;
  const init = JSON.parse(line.slice(10));
  await remoteReady;
  if (init.candidate) await pc.addIceCandidate({ candidate: init.candidate, sdpMLineIndex: 0 });
});
lines.on('close', () => { pc.close(); process.exit(0); });

(async () => {
  if (role === 'offer') {
    serve(pc.createDataChannel('bootstrap', JSON.parse(process.argv[4] || '{}')));
    await pc.setLocalDescription(await pc.createOffer());
    await gathered();
    say('OFFER ' + flat(pc.localDescription.sdp));
    tellCandidates();
    lines.on('line', async (line) => {
      if (!line.startsWith('ANSWER ')) return;
      await pc.setRemoteDescription({ type: 'answer', sdp: unflat(line.slice(7)) });
      remoteSet();
    });
  } else {
    pc.ondatachannel = (e) => serve(e.channel);
    lines.on('line', async (line) => {
      if (!line.startsWith('OFFER ')) return;
      await pc.setRemoteDescription({ type: 'offer', sdp: unflat(line.slice(6)) });
      remoteSet();
      await pc.setLocalDescription(await pc.createAnswer());
      await gathered();
      say('ANSWER ' + flat(pc.localDescription.sdp));
      tellCandidates();
    });
  }
})().catch((error) => { say('FAILED ' + error); process.exit(1); });
