// "Configura o programa": the link, scale identifier, platform and radio
// protocol of a request, edited in place, with the whole setting shown as a
// link text and a scale text and a verdict on it (option C).
//
// A menu with options of its own derives from it and adds them through the
// three extra operations:
//   PrintExtra    prints its option lines (after the C line, before E), in the
//                 same layout: " X. label", blanks to 41 characters, then '['
//                 in column 42, the value and "]\n";
//   AcceptExtra   gets every key that is not one of B, C, E, N, P, R (nor
//                 their lower case, nor Esc), as typed; it folds its own
//                 lower-case letters into key and returns nonzero for them;
//   DispatchExtra carries out its letters and hands every other key to
//                 CLineMenu::DispatchExtra; its result is Dispatch's (nonzero
//                 to stay).
#pragma once
#include "menus/CBaseMenu.h"

class CRequest;

class CLineMenu : public CBaseMenu {
public:
    explicit CLineMenu(CRequest* request) : request(request) {}

    void Print() override;
    int Accept() override;
    int Dispatch() override;

    virtual void PrintExtra() {}
    virtual int AcceptExtra() { return 0; }
    // Reports "[ERRO 80]*COMANDO INVALIDO*" and stays.
    virtual int DispatchExtra();

    // Nonzero when the link, scale and platform make a usable setting (the
    // verdict of the C line). Runs the link kind's check, which updates the
    // link's validity flags (and sets a USB link's channel to 0).
    int SettingsOk();
    // Option C: "Configuracao da conexao :" and the setting as link text and
    // scale text, or the reason it is not usable.
    void EchoLink();

    CRequest* request;  // borrowed
};
