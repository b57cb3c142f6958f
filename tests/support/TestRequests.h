// Requests for engine tests: one that hands out a list of blocks to send,
// and one that keeps every reply block it is given.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "run/CRequest.h"

// GetData hands out the blocks in order: 0 for every block but the last,
// lastCode (1 unless changed) for the last, then 2. The block numbers asked
// for are kept.
class BlockRequest : public CRequest {
public:
    explicit BlockRequest(char command) : CRequest(command) {}
    std::vector<std::string> blocks;
    std::vector<int32_t> asked;
    int lastCode = 1;
    int GetData(int32_t block) override {
        asked.push_back(block);
        size_t i = asked.size() - 1;
        if (i >= blocks.size())
            return 2;
        ResetData();
        for (char c : blocks[i])
            AppendData(static_cast<uint8_t>(c));
        return i + 1 == blocks.size() ? lastCode : 0;
    }
};

// Keeps every reply block with its block number.
class ReplyRequest : public CRequest {
public:
    explicit ReplyRequest(char command) : CRequest(command) {}
    std::vector<std::pair<int32_t, std::string>> replies;
    void PutData(int32_t block) override {
        replies.emplace_back(block, std::string(reinterpret_cast<const char*>(data.Read()), dataLength));
    }
};
