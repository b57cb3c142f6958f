// Ordered queue of requests with a cursor. It deletes only the requests that
// it owns (whose owner is this queue).
#pragma once
#include "links/CPtrList.h"

class CRequest;

class CRequestList : public CPtrList {
public:
    CRequestList() {}
    ~CRequestList() override;

    int Add(CRequest* request, int owned);
    CRequest* AddNew(char command);
    void DeleteOwned();
    void Clear();
    int Remove(CRequest* request);
    void Seek(CRequest* request);
    CRequest* First();
    CRequest* Next();
    CRequest* FindNextByAddress(const char* text);
    CRequest* FindByScale(int32_t scaleId);
    CRequest* FindPrevByCode(char letter);
    CRequest* FindLastByCode(char letter);

    CRequest* current = nullptr;
};
