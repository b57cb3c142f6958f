// Intrusive list of the open links, chained through the links' own owner,
// prev and next fields. The list never owns its links except in DeleteAll.
#pragma once
#include <cstdint>

class CConnect;

class CConnectList {
public:
    CConnectList() {}
    virtual ~CConnectList();

    // 0 for a null link or one of another list; 1 when (already) in this one.
    int Add(CConnect* link);
    // 0 when the link is not in this list; else unlinked and 1.
    int Remove(CConnect* link);
    CConnect* First();
    CConnect* Next();
    // Removes and deletes every link.
    void DeleteAll();

    int32_t Count() const { return count; }
    CConnect* Head() const { return head; }
    CConnect* Tail() const { return tail; }
    CConnect* Cursor() const { return cursor; }

private:
    CConnect* head = nullptr;
    CConnect* cursor = nullptr;
    CConnect* tail = nullptr;
    int32_t count = 0;

    CConnectList(const CConnectList&) = delete;
    CConnectList& operator=(const CConnectList&) = delete;
};
