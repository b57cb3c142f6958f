// Platform D, scale side, for the simulated scale: addressed command and
// query frames and data blocks with two check bytes, answered by a lone ACK
// or NAK; the host's EOT; the poll (ENQ and the six-digit address) that asks
// for each reply block of a query, or for the status block when no query is
// open; reply blocks STX, data, ETX, check bytes and one trailing byte, which
// the host acknowledges (ACK: the next block or EOT) or refuses (NAK or the
// poll again: the same block).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SimScale.h"

class SimPlatD : public SimProtocol {
public:
    explicit SimPlatD(SimScale& scale) : SimProtocol(scale) {}
    void Feed(uint8_t b) override;
    void Reset() override;

    // A reply block as a platform D scale sends it.
    static std::string Block(const std::string& data, bool trail = true);
    // Letters that platform D answers with reply blocks.
    static bool IsQueryLetter(char letter);

private:
    enum class Stage { Idle, Id, AfterId, Body, Bcc, Xor, PollId };
    enum class Query { None, Acked, Sending };

    void Begin(uint8_t lead, Stage next);
    void Add(uint8_t b);
    void Complete();
    void Handle(const SimFrame& f);
    void SendBlock();
    void SendReply(const std::string& data);

    Stage stage = Stage::Idle;
    SimFrame cur;
    uint32_t sum = 0;
    uint8_t xorByte = 0;
    uint8_t bcc = 0;
    bool exchangeAddressed = true;
    bool broadcastState = false;
    Query query = Query::None;
    std::vector<std::string> blocks;
    size_t next = 0;
};
