// The link type menu and the menus of the three kinds of link (serial, TCP,
// USB). They edit the request's link settings in place.
#pragma once
#include "menus/CBaseMenu.h"

class CRequest;
struct LinkParams;

// "Selecionando o tipo da conexao": COM, TCP or USB, and X for the settings
// of the chosen kind.
class CConnectTypeMenu : public CBaseMenu {
public:
    explicit CConnectTypeMenu(CRequest* request);
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    CRequest* request;
    LinkParams* link;
};

// "Configura uma conexao COM": port number, channel, baud, data, stop, parity.
class CComMenu : public CBaseMenu {
public:
    explicit CComMenu(CRequest* request);
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    CRequest* request;
    LinkParams* link;
};

// "Configura uma conexao TCP-IP": IP address and port.
class CTcpMenu : public CBaseMenu {
public:
    explicit CTcpMenu(CRequest* request);
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    CRequest* request;
    LinkParams* link;
};

// "Configura uma conexao USB": device name (serial number), baud, data,
// stop, parity.
class CUsbMenu : public CBaseMenu {
public:
    explicit CUsbMenu(CRequest* request);
    void Print() override;
    int Accept() override;
    int Dispatch() override;

    CRequest* request;
    LinkParams* link;
};
