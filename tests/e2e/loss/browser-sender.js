// The browser's side of the stream test: an animated canvas sent twice, to the client and to a
// receiving peer connection of the browser's own on the same page (the reference), and the
// figures of both. Each picture carries its number twice in a row of cells (the second row its
// complement) and a bar whose place follows from the number, so a receiver can tell a picture
// decoded whole from one built on a lost reference.
(() => {
    const width = 1280, height = 720, framesPerSecond = 30, bits = 16;
    const freezeGapMs = 200;

    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    document.body.appendChild(canvas);
    const context = canvas.getContext('2d');
    let number = 0;

    // Cells of the number (row 0) and its complement (row 1), the bar's band, and moving shapes
    // below them so the encoder has something to spend its rate on.
    const draw = () => {
        number = (number + 1) & 0xffff;
        context.fillStyle = '#303030';
        context.fillRect(0, 0, width, height);
        const cellWidth = width / bits, cellHeight = height / 12;
        for (let bit = 0; bit < bits; ++bit) {
            const set = (number >> bit) & 1;
            context.fillStyle = set ? '#ffffff' : '#000000';
            context.fillRect(bit * cellWidth, 0, cellWidth, cellHeight);
            context.fillStyle = set ? '#000000' : '#ffffff';
            context.fillRect(bit * cellWidth, cellHeight, cellWidth, cellHeight);
        }
        const bandTop = height / 6, bandHeight = height / 6, barWidth = width / 32;
        context.fillStyle = '#000000';
        context.fillRect(0, bandTop, width, bandHeight);
        context.fillStyle = '#ffffff';
        context.fillRect((number % 32) * barWidth, bandTop, barWidth, bandHeight);
        for (let shape = 0; shape < 24; ++shape) {
            const phase = number * (shape + 1) * 0.013;
            context.fillStyle = `hsl(${(shape * 47 + number * 3) % 360}, 70%, 50%)`;
            context.beginPath();
            context.arc(width / 2 + Math.sin(phase + shape) * width * 0.45, height * 0.68 + Math.cos(phase * 1.3) * height * 0.28,
                        20 + (shape % 5) * 12, 0, 2 * Math.PI);
            context.fill();
        }
    };
    draw();
    setInterval(draw, 1000 / framesPerSecond);
    const track = canvas.captureStream(framesPerSecond).getVideoTracks()[0];

    // Reads a picture's number from its luma plane: null when a cell is neither black nor white,
    // the two rows disagree or the bar is not where the number puts it.
    const readNumber = (luma, stride, pictureWidth, pictureHeight) => {
        const mean = (x, y) => {
            let sum = 0;
            for (let dy = -2; dy <= 2; ++dy)
                for (let dx = -2; dx <= 2; ++dx)
                    sum += luma[(Math.round(y) + dy) * stride + Math.round(x) + dx];
            return sum / 25;
        };
        const level = (x, y) => {
            const value = mean(x, y);
            return value > 160 ? 1 : value < 90 ? 0 : -1;
        };
        const cellWidth = pictureWidth / bits, cellHeight = pictureHeight / 12;
        let read = 0;
        for (let bit = 0; bit < bits; ++bit) {
            const x = (bit + 0.5) * cellWidth;
            const value = level(x, cellHeight * 0.5), complement = level(x, cellHeight * 1.5);
            if (value < 0 || complement < 0 || value === complement)
                return null;
            read |= value << bit;
        }
        const barWidth = pictureWidth / 32, bandMiddle = pictureHeight / 4;
        const bar = read % 32;
        if (level((bar + 0.5) * barWidth, bandMiddle) !== 1 || level(((bar + 16) % 32 + 0.5) * barWidth, bandMiddle) !== 0)
            return null;
        return read;
    };

    const reference = {times: [], numbers: [], damaged: 0, lastNumber: -1};
    const senders = {};
    let sendToReference = null, referenceReceiver = null, sendToClient = null;

    const onlyCodec = (transceiver, codec) => {
        const codecs = RTCRtpSender.getCapabilities('video').codecs;
        const chosen = codecs.filter(c => c.mimeType === `video/${codec}`);
        if (chosen.length === 0)
            throw new Error(`the browser sends no ${codec}`);
        transceiver.setCodecPreferences(chosen.concat(codecs.filter(c => c.mimeType === 'video/rtx')));
    };
    // An offer whose receiver is only asked for REMB: no transport-wide sequence numbers or feedback.
    const withoutTransportCc = sdp => sdp.split('\r\n')
        .filter(line => !line.includes('transport-wide-cc') && !/^a=rtcp-fb:\d+ transport-cc/.test(line))
        .join('\r\n');
    const gathered = pc => new Promise(resolve => {
        if (pc.iceGatheringState === 'complete')
            return resolve();
        pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve());
    });

    const watchReference = async received => {
        const reader = new MediaStreamTrackProcessor({track: received}).readable.getReader();
        let copy = new Uint8Array(0);
        for (;;) {
            const {value: frame, done} = await reader.read();
            if (done)
                return;
            const now = performance.now();
            let read = null;
            try {
                if (frame.format === 'I420' || frame.format === 'NV12' || frame.format === 'I420A') {
                    const size = frame.allocationSize();
                    if (copy.length < size)
                        copy = new Uint8Array(size);
                    const layout = await frame.copyTo(copy);
                    // What copyTo gives is the visible picture, without the coded size's padding rows.
                    read = readNumber(copy.subarray(layout[0].offset), layout[0].stride, frame.visibleRect.width,
                                      frame.visibleRect.height);
                    if (read === null)
                        ++reference.damaged;
                }
            } finally {
                frame.close();
            }
            if (read !== null && read === reference.lastNumber)
                continue;
            reference.lastNumber = read === null ? reference.lastNumber : read;
            reference.times.push(now);
        }
    };

    // Returns the offer for the client (with the browser's candidates in it) once the browser's
    // own pair is on its way.
    window.veltranaStart = async (codec, rembOnly) => {
        const munge = sdp => rembOnly ? withoutTransportCc(sdp) : sdp;
        sendToReference = new RTCPeerConnection();
        referenceReceiver = new RTCPeerConnection();
        sendToReference.onicecandidate = e => e.candidate && referenceReceiver.addIceCandidate(e.candidate);
        referenceReceiver.onicecandidate = e => e.candidate && sendToReference.addIceCandidate(e.candidate);
        referenceReceiver.ontrack = e => watchReference(e.track);
        onlyCodec(sendToReference.addTransceiver(track.clone(), {direction: 'sendonly'}), codec);
        const referenceOffer = await sendToReference.createOffer();
        await sendToReference.setLocalDescription(referenceOffer);
        await referenceReceiver.setRemoteDescription({type: 'offer', sdp: munge(referenceOffer.sdp)});
        const referenceAnswer = await referenceReceiver.createAnswer();
        await referenceReceiver.setLocalDescription(referenceAnswer);
        await sendToReference.setRemoteDescription(referenceAnswer);

        sendToClient = new RTCPeerConnection();
        onlyCodec(sendToClient.addTransceiver(track.clone(), {direction: 'sendonly'}), codec);
        await sendToClient.setLocalDescription(await sendToClient.createOffer());
        await gathered(sendToClient);
        senders.client = sendToClient;
        senders.reference = sendToReference;
        return munge(sendToClient.localDescription.sdp);
    };

    window.veltranaAnswer = async (sdp, candidates) => {
        await sendToClient.setRemoteDescription({type: 'answer', sdp});
        for (const candidate of candidates)
            await sendToClient.addIceCandidate(candidate);
        return true;
    };

    window.veltranaState = () => ({
        client: sendToClient ? sendToClient.iceConnectionState : 'none',
        reference: sendToReference ? sendToReference.iceConnectionState : 'none',
        referencePictures: reference.times.length,
    });

    const senderFigures = async pc => {
        const figures = {framesSent: 0, keyFrameRequests: 0, nacks: 0, retransmitted: 0, packetsSent: 0,
                         availableOutgoingBitrate: 0, targetBitrate: 0, frameWidth: 0, frameHeight: 0};
        (await pc.getStats()).forEach(entry => {
            if (entry.type === 'outbound-rtp' && entry.kind === 'video') {
                figures.framesSent = entry.framesSent || 0;
                figures.keyFrameRequests = (entry.pliCount || 0) + (entry.firCount || 0);
                figures.nacks = entry.nackCount || 0;
                figures.retransmitted = entry.retransmittedPacketsSent || 0;
                figures.packetsSent = entry.packetsSent || 0;
                figures.targetBitrate = entry.targetBitrate || 0;
                figures.frameWidth = entry.frameWidth || 0;
                figures.frameHeight = entry.frameHeight || 0;
            }
            if (entry.type === 'candidate-pair' && entry.nominated && entry.availableOutgoingBitrate !== undefined)
                figures.availableOutgoingBitrate = entry.availableOutgoingBitrate;
        });
        return figures;
    };

    const receiverFigures = async () => {
        const figures = {nacks: 0, keyFrameRequests: 0, jitterBufferDelayMs: 0, packetsLost: 0};
        (await referenceReceiver.getStats()).forEach(entry => {
            if (entry.type === 'inbound-rtp' && entry.kind === 'video') {
                figures.nacks = entry.nackCount || 0;
                figures.keyFrameRequests = (entry.pliCount || 0) + (entry.firCount || 0);
                figures.packetsLost = entry.packetsLost || 0;
                figures.jitterBufferDelayMs = entry.jitterBufferEmittedCount
                    ? 1000 * entry.jitterBufferDelay / entry.jitterBufferEmittedCount : 0;
            }
        });
        return figures;
    };

    // Cumulative counts now; the test takes the differences between two of these.
    window.veltranaSnapshot = async () => ({
        at: performance.now(),
        client: await senderFigures(senders.client),
        reference: await senderFigures(senders.reference),
        receiver: await receiverFigures(),
        referencePictures: reference.times.length,
        referenceDamaged: reference.damaged,
    });

    // The reference's new pictures between two snapshots' times, and the freezes among them.
    window.veltranaReferencePictures = (from, to) => {
        let shown = 0, freezes = 0, longest = 0, previous = from;
        const gap = next => {
            longest = Math.max(longest, next - previous);
            freezes += next - previous > freezeGapMs;
            previous = next;
        };
        for (const time of reference.times)
            if (time > from && time <= to) {
                ++shown;
                gap(time);
            }
        gap(to);
        return {shown, freezes, longestGapMs: longest};
    };
})();
true;
