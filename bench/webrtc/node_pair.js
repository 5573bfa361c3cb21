// Two peers of an independent WebRTC implementation, each a Node process of
// its own (as the Node peer the tests use runs), connected on this machine:
// the first sends `count` messages of `size` bytes on a reliable, ordered
// data channel, the second receives them. The clock starts at the first
// message sent and stops when the receiver reports the last one arrived. The
// sender keeps up to 8 MiB queued in its channel (NODE_PAIR_QUEUED bytes when
// set): a shallower queue leaves these peers slower (about 22 MB/s with
// 1 MiB), a 16 MiB one stalls them, so the baseline is their best.
// Prints "SECONDS <time>" and exits; "FAILED <reason>" on any fault.
// Usage: node node_pair.js <node_modules folder> <size> <count>
const path = require('path');
const { fork } = require('child_process');
const wrtc = require(path.join(process.argv[2], '@roamhq/wrtc'));
const size = Number(process.argv[3]);
const count = Number(process.argv[4]);
const receiver = process.argv[5] === 'receiver';
const kQueued = Number(process.env.NODE_PAIR_QUEUED || (8 << 20));

const fail = (why) => {
  if (receiver) process.send({ failed: why });
  else process.stdout.write('FAILED ' + why + '\n');
  process.exit(1);
};
setTimeout(() => fail('timed out'), Number(process.env.NODE_PAIR_TIMEOUT_MS || 120000)).unref();

const pc = new wrtc.RTCPeerConnection({ iceServers: [] });

if (receiver) {
  // Descriptions and candidates come and go over the parent's channel.
  pc.onicecandidate = (e) => { if (e.candidate) process.send({ candidate: e.candidate.toJSON() }); };
  process.on('message', async (m) => {
    try {
      if (m.offer) {
        await pc.setRemoteDescription(m.offer);
        await pc.setLocalDescription(await pc.createAnswer());
        process.send({ answer: { type: 'answer', sdp: pc.localDescription.sdp } });
      } else if (m.candidate) {
        await pc.addIceCandidate(m.candidate);
      }
    } catch (e) {
      fail(String(e));
    }
  });
  pc.ondatachannel = (e) => {
    const rx = e.channel;
    rx.binaryType = 'arraybuffer';
    let got = 0;
    rx.onmessage = (m) => {
      if (m.data.byteLength !== size) fail('a message of ' + m.data.byteLength + ' bytes');
      if (++got === count) process.send({ done: true });
    };
  };
} else {
  const child = fork(__filename, [process.argv[2], String(size), String(count), 'receiver']);
  const payload = Buffer.alloc(size, 0x5a);
  let start;
  const tx = pc.createDataChannel('bench');
  tx.binaryType = 'arraybuffer';
  tx.bufferedAmountLowThreshold = kQueued / 2;
  let sent = 0;
  // Filled again when the queue runs low, and looked at every millisecond in
  // case the low-water event does not come.
  const pump = () => {
    while (sent < count && tx.bufferedAmount < kQueued) {
      tx.send(payload);
      ++sent;
    }
    if (sent < count) setTimeout(pump, 1);
  };
  tx.onbufferedamountlow = pump;
  tx.onopen = () => {
    start = process.hrtime.bigint();
    pump();
  };
  pc.onicecandidate = (e) => { if (e.candidate) child.send({ candidate: e.candidate.toJSON() }); };
  child.on('message', async (m) => {
    try {
      if (m.failed) fail('receiver: ' + m.failed);
      if (m.answer) await pc.setRemoteDescription(m.answer);
      if (m.candidate) await pc.addIceCandidate(m.candidate);
      if (m.done) {
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        process.stdout.write('SECONDS ' + seconds + '\n');
        child.kill();
        pc.close();
        process.exit(0);
      }
    } catch (e) {
      fail(String(e));
    }
  });
  (async () => {
    await pc.setLocalDescription(await pc.createOffer());
    child.send({ offer: { type: 'offer', sdp: pc.localDescription.sdp } });
  })().catch((e) => fail(String(e)));
}
