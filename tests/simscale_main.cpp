// simscale: the simulated scale as a program of its own, for trying the
// tools by hand and for scripts that need a scale to talk to. What it takes
// and does is told by simscale --help (kHelp below).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SimScale.h"

namespace {

// The signals that end the scale. They are blocked from the start, in
// every thread, and main waits for one with sigwait: one that comes at any
// moment, before the scale's thread started too, ends the program the same
// way (with no handler, the sanitizers hold back no signal either).
sigset_t EndingSignals() {
    // Only SIGINT and SIGTERM go into the set, so only these two are held back and waited for;
    // every other signal keeps whatever action it has.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Help prints this text whole to standard output, while Usage gives only the short form, on
// standard error.
const char kHelp[] =
    "usage: simscale [OPTION]... tcp [PORT]\n"
    "       simscale [OPTION]... pty\n"
    "       simscale --help\n"
    "\n"
    "A simulated scale to try the programs with: it answers them as a scale of\n"
    "platform E (or D) does, and logs every frame it receives and every answer it\n"
    "sends. It runs until it is interrupted (Ctrl+C, SIGINT or SIGTERM).\n"
    "\n"
    "  tcp [PORT]      listen on TCP port PORT of a loopback address (none or 0: a\n"
    "                  free port); the first line of output is \"TCP <port>\", and\n"
    "                  the programs reach the scale with the link text\n"
    "                  127.0.0.1,<port> (the address of --addr instead of 127.0.0.1)\n"
    "  pty             open a pseudo-terminal; the first line of output is\n"
    "                  \"PTY <path>\", and the programs reach the scale as a COM port\n"
    "                  through SCALE_COM_DIR: ln -s <path> \"$SCALE_COM_DIR/COM1\"\n"
    "\n"
    "Options:\n"
    "  --platform D|E  the scale's protocol (E when none is given); the scale text\n"
    "                  names it: 1,E or 1,D. A platform D scale is reached over a\n"
    "                  pty: the programs' TCP link does not pass its answers on\n"
    "  --id N          answer only the scale identifier N, 0 to 999999 (when none\n"
    "                  is given, every identifier); frames to other identifiers are\n"
    "                  logged, not answered\n"
    "  --addr A        listen on the loopback address A, any of 127.0.0.0/8\n"
    "                  (127.0.0.1 when none is given). The scales of one broadcast\n"
    "                  list each need an address of their own (127.0.0.2,\n"
    "                  127.0.0.3, ...): list entries that share an address all go\n"
    "                  through the first one's port\n"
    "  --reply L:TEXT  a reply block TEXT for the query letter L (D, F, R, G, d, N,\n"
    "                  L, S, V or s); given again, one more block, in order\n"
    "  --status TEXT   the status block that answers the status poll (00000000 when\n"
    "                  none is given)\n"
    "  --quiet         log nothing after the first line\n"
    "  -h, --help      show this and end\n"
    "\n"
    "What it answers: every command and every data block is acknowledged. The last\n"
    "load of PLU items (U), of nutrition information (n) and of recipes (I or Q) is\n"
    "kept in memory while the scale runs, and an unload of the same kind (D or F,\n"
    "d, N) is answered with the blocks of that load, one reply block each, unless\n"
    "--reply gives the letter's blocks (F gives what D gives: the scale reads no\n"
    "prices). Other queries, and unloads before a load, get sample blocks such as\n"
    "\"D reply 0\". Nothing is kept once the scale ends.\n"
    "\n"
    "Output: the first line, then one line for each frame received (RX ...) and\n"
    "each answer sent (TX ...), control bytes written as <STX>, <ETX> and so on.\n"
    "Exit code: 0 once interrupted, 1 when it cannot listen or open the\n"
    "pseudo-terminal, 2 for a command line that it does not take.\n";

// It returns 2 so that each caller can write return Usage() and end with the exit code for a
// command line that it does not take.
int Usage() {
    std::fprintf(stderr,
                 "usage: simscale [--platform D|E] [--id N] [--reply L:TEXT]... [--status TEXT] [--addr A] [--quiet] tcp "
                 "[PORT]\n"
                 "       simscale [--platform D|E] [--id N] [--reply L:TEXT]... [--status TEXT] [--quiet] pty\n"
                 "       (simscale --help tells more)\n");
    return 2;
}

// The help on standard output; 0 when all of it went out.
int Help() {
    std::fputs(kHelp, stdout);
    // Help ends with 1 when the text cannot be written out, for example to a closed pipe, even
    // though the options were right.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

// The protocol is chosen before the scale is built: --platform anywhere
// among the options.
SimPlatform PlatformOption(int argc, char** argv) {
    // The scan walks argv from index 1 for as long as each entry starts with "--". It needs a
    // following entry for the value. A value of D or d selects D, and anything else gives E.
    // main's own loop later rejects any value other than D, d, E or e.
    for (int i = 1; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; ++i)
        if (std::strcmp(argv[i], "--platform") == 0)
            return std::strcmp(argv[i + 1], "D") == 0 || std::strcmp(argv[i + 1], "d") == 0 ? SimPlatform::D
                                                                                            : SimPlatform::E;
    return SimPlatform::E;
}

int main(int argc, char** argv) {
    const sigset_t ending = EndingSignals();
    // Threads that are started later inherit this mask. That is why it is set before the scale is
    // built or started.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // --help and -h are taken only as the sole argument. Elsewhere, "--help" is an unknown option,
    // and "-h" does not start with "--", so it is read as the transport; both end in Usage.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Help();
    SimScale scale(PlatformOption(argc, argv));
    std::map<char, std::vector<std::string>> replies;
    bool quiet = false;
    const char* address = "127.0.0.1";
    int i = 1;
    // The options are the leading entries that start with "--". The first entry that does not is
    // the transport. An option that needs a value but comes last falls through to Usage.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string opt = argv[i];
        if (opt == "--quiet") {
            quiet = true;
        } else if (opt == "--platform" && i + 1 < argc) {
            // The platform was already applied by PlatformOption; here its value is only checked.
            std::string p = argv[++i];
            if (p != "D" && p != "d" && p != "E" && p != "e")
                return Usage();
        } else if (opt == "--id" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and nothing here checks the range.
            scale.SetScaleId(std::atoi(argv[++i]));
        } else if (opt == "--addr" && i + 1 < argc) {
            address = argv[++i];
        } else if (opt == "--status" && i + 1 < argc) {
            scale.SetStatus(argv[++i]);
        } else if (opt == "--reply" && i + 1 < argc && std::strlen(argv[i + 1]) >= 2 && argv[i + 1][1] == ':') {
            ++i;
            replies[argv[i][0]].push_back(argv[i] + 2);
        } else {
            return Usage();
        }
    }
    // Replies are handed to the scale only after every option has been parsed. This way each
    // letter gets its full list in a single SetReply call.
    for (const auto& r : replies)
        scale.SetReply(r.first, r.second);
    // When nothing follows the options, there is no transport, and that is a usage error.
    if (i >= argc)
        return Usage();
    std::string transport = argv[i++];
    if (transport == "tcp") {
        // A missing port is 0, a free port. strtol also gives 0 for text that is not a number. The
        // range check keeps the uint16_t cast from wrapping, for example 70000 into 4464.
        long port = i < argc ? std::strtol(argv[i], nullptr, 10) : 0;
        if (port < 0 || port > 65535 || !scale.ListenTcp(static_cast<uint16_t>(port), address)) {
            std::fprintf(stderr, "simscale: cannot listen on %s:%ld (a loopback address 127.x.y.z is needed)\n",
                         address, port);
            return 1;
        }
        // The port is printed from scale.Port(), so with port 0 the line shows the port that was
        // actually bound.
        std::printf("TCP %u\n", static_cast<unsigned>(scale.Port()));
    } else if (transport == "pty") {
        if (!scale.OpenPty()) {
            std::fprintf(stderr, "simscale: cannot open a pseudo-terminal\n");
            return 1;
        }
        std::printf("PTY %s\n", scale.PtyPath().c_str());
    } else {
        return Usage();
    }
    // The first line is flushed at once, so a script reading a pipe gets "TCP <port>" or "PTY
    // <path>" before any frame arrives.
    std::fflush(stdout);
    // Quiet, it reports no frame, and so keeps none.
    if (quiet)
        scale.SetKeepFrames(false);
    else
        scale.SetLog(stdout);
    scale.Start();
    // A nonzero return from sigwait means no signal was taken, so it waits again. SIGINT and
    // SIGTERM both lead to the same stop and exit code 0.
    for (int signal = 0; sigwait(&ending, &signal) != 0;) {
    }
    scale.Stop();
    return 0;
}
