// Binding a request to the protocol machine of its platform.
#include <new>

#include "protocol/CPlat_D.h"
#include "protocol/CPlat_E.h"
#include "run/CRequest.h"

// A machine bound for another platform is released first. Only PLAT_D and PLAT_E get one; any
// other platform, or a failed nothrow allocation, returns 0.
int CRequest::AttachMachine() {
    if (machine && machine->Platform() != platform)
        ReleaseMachine();
    if (!machine) {
        switch (platform) {
        case PLAT_D:
            machine = new (std::nothrow) CPlat_D;
            break;
        case PLAT_E:
            machine = new (std::nothrow) CPlat_E;
            break;
        default:
            break;
        }
    }
    return machine ? 1 : 0;
}

// Prepare and Execute each bind first, so either works on an unbound request.
ResultCode CRequest::Prepare() {
    if (!AttachMachine())
        return BAD_PLATFORM;
    return machine->Prepare(this);
}

ResultCode CRequest::Execute() {
    if (!AttachMachine())
        return BAD_PLATFORM;
    return machine->Execute(this);
}

void CRequest::GetTxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    // The outputs are zeroed first, so an unbound request reports all 0.
    largest = smallest = total = 0;
    if (machine)
        machine->MachineTxStats(largest, smallest, total);
}

void CRequest::GetRxStats(uint32_t& largest, uint32_t& smallest, uint32_t& total) {
    largest = smallest = total = 0;
    if (machine)
        machine->MachineRxStats(largest, smallest, total);
}
