/*
 * Builds the option tables of the link-setting and platform menus and runs each menu over its
 * table in three steps. Print shows the title and the options, with '*' on the value the menu
 * points at. Accept folds the typed key and takes 'E' or a table letter. Dispatch looks up the
 * folded key and writes that option's value. Dispatch relies on Accept having run first, since
 * only Accept turns a lower-case letter or Esc into the capital the tables hold.
 */
#include "menus/CValueMenus.h"

#include "menus/MenuLines.h"
#include "protocol/CMachine.h"
#include "links/LinkParams.h"
#include "run/CRequest.h"

using menu::Choice;

namespace {

const Choice kChannels[] = {
    {'D', "Direto", 0}, {'1', "canal 1", 1}, {'2', "canal 2", 2}, {'3', "canal 3", 3}, {'4', "canal 4", 4}};

// The baud rates that the link checks accept, under the letters F onwards.
template <int N>
struct RateChoices {
    Choice list[N];
    explicit RateChoices(const int32_t (&rates)[N]) {
        // Letters start at 'F' so that none collides with 'E', the leave key: 19 rates take 'F' to
        // 'X' and 14 take 'F' to 'S'. A null text makes each line print the rate itself.
        for (int i = 0; i < N; ++i)
            list[i] = Choice{static_cast<char>('F' + i), nullptr, rates[i]};
    }
};
const RateChoices<19> kComRates(kComBaudTable);
const RateChoices<14> kUsbRates(kUsbBaudTable);
const auto& kComBauds = kComRates.list;
const auto& kUsbBauds = kUsbRates.list;

const Choice kDataBits[] = {
    {'5', "5 DATA-BITS", 5}, {'6', "6 DATA-BITS", 6}, {'7', "7 DATA-BITS", 7}, {'8', "8 DATA-BITS", 8}};

// Values are tenths of a bit. The one-and-a-half option uses 'M' because no digit fits, so a typed
// 'm' folds to 'M' and stores 15.
const Choice kStopBits[] = {{'1', "1   STOPBIT", 10}, {'M', "1,5 STOPBITS", 15}, {'2', "2   STOPBITS", 20}};

const Choice kParities[] = {{'N', "Nenhuma", PARITY_NONE},
                            {'I', "Impar", PARITY_ODD},
                            {'P', "Par", PARITY_EVEN},
                            {'M', "Marca", PARITY_MARK},
                            {'S', "eSpaco", PARITY_SPACE}};

const Choice kPlatforms[] = {{'1', "Plataforma D", PLAT_D}, {'2', "Plataforma E", PLAT_E}};

template <int N>
int Count(const Choice (&)[N]) {
    // The array size, taken from the parameter's type at compile time.
    return N;
}

// Dispatch of a value menu: writes the value of the chosen option; 0 for "E".
template <typename T, int N>
int Store(int8_t key, const Choice (&choices)[N], T* field) {
    const Choice* c = menu::FindChoice(choices, N, key);
    // No table holds the letter 'E', so the leave key reaches this branch and nothing is written.
    if (!c)
        return 0;
    *field = static_cast<T>(c->value);
    return 1;
}

const char kBaudTitle[] = "Escolha de um BAUD-RATE";

}  // namespace

// link points into the request, so Print shows the request's current channel.
CChannelMenu::CChannelMenu(CRequest* request) : request(request), link(&request->link) {}

void CChannelMenu::Print() {
    menu::PrintChoices("Escolha do canal da COM", kChannels, Count(kChannels), link->channel);
}

int CChannelMenu::Accept() { return menu::AcceptChoice(key, kChannels, Count(kChannels)); }

int CChannelMenu::Dispatch() {
    const Choice* c = menu::FindChoice(kChannels, Count(kChannels), key);
    if (!c)
        return 0;
    // Unlike the other menus, the value goes to the request instead of through a field pointer.
    // 'D' gives 0.
    request->SetChannel(static_cast<uint32_t>(c->value));
    return 1;
}

// Both baud menus share one title. The '*' lands on the line whose rate equals *baud, and on no
// line if that rate is not in the table.
void CComBaudMenu::Print() { menu::PrintChoices(kBaudTitle, kComBauds, Count(kComBauds), *baud); }

int CComBaudMenu::Accept() { return menu::AcceptChoice(key, kComBauds, Count(kComBauds)); }

int CComBaudMenu::Dispatch() { return Store(key, kComBauds, baud); }

void CUsbBaudMenu::Print() { menu::PrintChoices(kBaudTitle, kUsbBauds, Count(kUsbBauds), *baud); }

int CUsbBaudMenu::Accept() { return menu::AcceptChoice(key, kUsbBauds, Count(kUsbBauds)); }

int CUsbBaudMenu::Dispatch() { return Store(key, kUsbBauds, baud); }

void CDataMenu::Print() {
    menu::PrintChoices("Escolha de um DATA-BITS", kDataBits, Count(kDataBits), *dataBits);
}

int CDataMenu::Accept() { return menu::AcceptChoice(key, kDataBits, Count(kDataBits)); }

int CDataMenu::Dispatch() { return Store(key, kDataBits, dataBits); }

void CStopMenu::Print() {
    menu::PrintChoices("Escolha de um STOP-BITS", kStopBits, Count(kStopBits), *stopBits);
}

int CStopMenu::Accept() { return menu::AcceptChoice(key, kStopBits, Count(kStopBits)); }

int CStopMenu::Dispatch() { return Store(key, kStopBits, stopBits); }

void CParityMenu::Print() { menu::PrintChoices("Escolha da paridade", kParities, Count(kParities), *parity); }

int CParityMenu::Accept() { return menu::AcceptChoice(key, kParities, Count(kParities)); }

int CParityMenu::Dispatch() { return Store(key, kParities, parity); }

void CPlatformMenu::Print() {
    menu::PrintChoices("Escolha da PLATAFORMA da balanca", kPlatforms, Count(kPlatforms), *platform);
}

int CPlatformMenu::Accept() { return menu::AcceptChoice(key, kPlatforms, Count(kPlatforms)); }

int CPlatformMenu::Dispatch() { return Store(key, kPlatforms, platform); }
