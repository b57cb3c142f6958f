// The machine's use of the connection line: sending frames, reading bytes,
// attaching and releasing the link, and the run loop of the state functions.
#include <cstring>

#include "links/CClock.h"
#include "links/CConnect.h"
#include "links/CConnectLine.h"
#include "platform/pinterrupt.h"
#include "platform/pnote.h"
#include "platform/ptime.h"
#include "protocol/CMachine.h"
#include "protocol/ControlBytes.h"
#include "run/CRequest.h"

// ---------------------------------------------------------------------------
// Sending and reading through the connection line

ResultCode CMachine::TxSend() {
    // Nothing built yet, or only a TxReset without a preamble, leaves txLen at 0, and nothing is
    // sent.
    if (txLen == 0)
        return CANT_EXECUTE;
    uint32_t written = 0;
    const int sent = theConnectLine.Broadcast(tx, txLen, written, secretFrom, secretTo);
    // runSent is set even by a partial write, since some bytes reached a link.
    if (sent || written > 0)
        runSent = true;
    // silentSince is taken only while silent is false, so repeats of a frame keep the time of the
    // first try; AwaitByte clears silent on any byte.
    if (sent && !silent) {
        silent = true;
        silentSince = GetTickCount();
    }
    // A send that wrote fewer bytes than the frame holds counts as failed.
    if (!sent || written != txLen)
        return BAD_SEND;
    return SUCCESS;
}

void CMachine::ConcealBodyAfter(uint32_t letterAt) {
    // With concealment off, or the letter at or past the frame's end, nothing is hidden; otherwise
    // the bytes from after the letter to the frame's current end are shown as '*'.
    if (!(traceConceal & TRACE_CONCEAL_TX) || letterAt >= txLen)
        return;
    secretFrom = letterAt + 1;
    secretTo = txLen;
}

void CMachine::FlushInput() { theConnectLine.Flush(link); }

int CMachine::ReadByte(uint8_t& b) {
    uint32_t count = 0;
    // Success only when exactly one byte came.
    return theConnectLine.Read(link, &b, 1, count) && count == 1;
}

int CMachine::ReadDataByte(uint8_t& b) {
    if (!(traceConceal & TRACE_CONCEAL_RX))
        return ReadByte(b);
    uint32_t count = 0;
    if (!theConnectLine.Read(link, &b, 1, count, false) || count != 1)
        return 0;
    // The ETX that ends the data is no part of it.
    const uint8_t shown = b == ETX ? ETX : '*';
    // Only the shown form reaches the trace: a data byte as '*', the ETX that ends the data as
    // itself.
    CConnectLine::TraceRx(&shown, 1);
    return 1;
}

int CMachine::AwaitByte(uint8_t& b, const CClock& clock, bool data) {
    // Waits at most the clock's remaining time, then reads once; a read that gets no byte gives 0.
    theConnectLine.WaitRead(link, clock.Remaining());
    if (!(data ? ReadDataByte(b) : ReadByte(b)))
        return 0;
    silent = false;
    // answerCameAt is updated only while an answer is awaited, so it marks the last byte read for
    // it; Take does nothing when the scan is Off.
    if (answer.Awaited())
        answerCameAt = GetTickCount();
    answer.Take(b);
    return 1;
}

void CMachine::NoteTriesOut() {
    if (!silent) {
        plat::NoteFailure("the scale answered, but did not take the frame in all of its tries");
        return;
    }
    // Rounded to the nearest second: a silence of 14,600 ms is reported as 15 s.
    const uint32_t ms = GetTickCount() - silentSince;
    plat::NoteFailure("no answer after %u s", static_cast<unsigned>((ms + 500) / 1000));
}

void CMachine::TellWaitGoesOn(int32_t triesLeft) {
    if (!silent)
        return;
    // The first try's wait, with no byte back, is what each try may take.
    const uint64_t first = GetTickCount() - silentSince;
    // Example: a first wait of 10,000 ms with triesLeft 2 reads "try 2 of 4", for at most (10,000
    // × 3 + 500) / 1000 = 30 s more.
    plat::TellWaitGoesOn("no answer to the first try in %u s; now try 2 of %d, for at most about %u s more "
                         "(Ctrl+C to stop)",
                         static_cast<unsigned>((first + 500) / 1000), static_cast<int>(triesLeft + 2),
                         static_cast<unsigned>((first * static_cast<uint64_t>(triesLeft + 1) + 500) / 1000));
}

void CMachine::AwaitAnswer(const AnswerLeads& leads, uint32_t waitMs, uint32_t quietMs, const CNumber* seq) {
    answer.Await(leads, seq);
    answerWaitMs = waitMs;
    answerQuietMs = quietMs;
    // Emptied so that a new answer's quiet time does not count from an older answer's bytes.
    answerCameAt.reset();
}

uint32_t CMachine::ValidateLink(LinkParams* params) { return params ? theConnectLine.Validate(*params) : LINK_BAD_NAME; }

void CMachine::MachineTxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    theConnectLine.TxStats(link, largest, smallest, total);
}

void CMachine::MachineRxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    theConnectLine.RxStats(link, largest, smallest, total);
}

// ---------------------------------------------------------------------------
// Running

ResultCode CMachine::Run(CRequest* request) {
    if (!request)
        return SetResult(BAD_REQUEST);
    // Each run starts with no outstanding answer, no frame sent and the scale not counted as
    // silent.
    request->ClearState();
    answer.Clear();
    runSent = false;
    silent = false;
    SetResult(SUCCESS);
    request->SetTip(-1);
    ResultCode r = OpenLink(request);
    if (r != SUCCESS)
        return r;
    request->SetTip(0);

    req = request;
    // The machine must have a state set before Run; otherwise the run is BAD_STATE.
    if (!state) {
        r = SetResult(BAD_STATE);
    } else {
        CloseFile();
        while (state) {
            // The interrupt is checked only between state functions, so each state function
            // finishes before the run ends.
            if (plat::InterruptPending()) {
                r = Interrupted();
                break;
            }
            r = state(this);
        }
    }
    // Whatever way the run ended, no input file outlives it.
    CloseFile();

    if (request->command == 'M') {
        // Its own use and the use that the 'E' run left attached.
        ReleaseLink();
        ReleaseLink();
    } else if (request->command != 'E') {
        ReleaseLink();
    }
    return r;
}

ResultCode CMachine::Interrupted() {
    // The link gets a copy of the scan, so the wait for the answer survives the Clear below.
    if (link && answer.Awaited())
        link->OweAnswer(answerWaitMs, answerQuietMs, std::unique_ptr<CAnswerEnd>(new CAnswerScan(answer)),
                        answerCameAt);
    answer.Clear();
    req->SetLog(2);
    req->SetTmo(req->stp);
    Fail(BAD_SEND);
    Stop();
    return BAD_SEND;
}

ResultCode CMachine::OpenLink(CRequest* request) {
    if (!request)
        return SetResult(BAD_REQUEST);
    // A failed attach is logged on the request as -1, with BAD_CON as its error.
    if (!AttachLink(&attachStatus, &request->link)) {
        request->SetLog(-1);
        request->SetErr(BAD_CON);
        return SetResult(BAD_CON);
    }
    return SetResult(SUCCESS);
}

int CMachine::AttachLink(uint32_t* status, LinkParams* params) {
    uint32_t ignored = 0;
    if (!params)
        return 0;
    // A null status still gets a place to write to, so Attach always has one.
    CConnect* attached = theConnectLine.Attach(status ? *status : ignored, *params);
    if (!attached)
        return 0;
    // The first link attached is kept; an attach while one is held leaves link as it was.
    if (!link)
        link = attached;
    return 1;
}

void CMachine::ReleaseLink() {
    // link is dropped only when Release returns 1; any other result leaves it held.
    if (theConnectLine.Release(link) == 1)
        link = nullptr;
}

