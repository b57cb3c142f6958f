// The report: output modes, the message table, the result file and the
// console with its character table.
#include "run/CInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "platform/console.h"
#include "platform/pfile.h"
#include "platform/pinterrupt.h"
#include "platform/pnote.h"
#include "platform/pwritten.h"
#include "platform/psignals.h"
#include "platform/startup.h"
#include "platform/textfile.h"
#include "protocol/CMachine.h"
#include "run/CRequest.h"
#include "run/CRequestList.h"

CInfo theInfo STARTUP_ORDER(STARTUP_INFO);
int32_t lastResult = 0;

const char* const RESULT_FILE_NAME = "RUVIZ.DAT";
const char* const BROADCAST_FILE_NAME = "BROAD.DAT";

namespace {

const char* const kMessages[MSG_COUNT] = {
    "[OK     ]*COMANDO ENVIADO*",
    "[OK     ]*BALANCA CONFIGURADA*",
    "[OK     ]*RELOGIO DA BALANCA PROGRAMADO*",
    "[OK     ]*DATA E HORA DA PLU PROGRAMADA*",
    "[OK     ]*MOEDA CARREGADA COM SUCESSO*",
    "[OK     ]*DESCARGA TERMINADA COM SUCESSO*",
    "[OK     ]*CARGA TERMINADA COM SUCESSO*",
    "[OK     ]*TOTAIS SOLICITADOS ZERADOS*",
    "[OK     ]*INDICES SOLICITADOS ZERADOS*",
    "[OK     ]*CAMPO DE RECEITAS ZERADO*",
    "[ERRO 01]*DEFINIR CORRETAMENTE PARAMETROS*",
    "[ERRO 02]*CONEXAO NAO DISPONIVEL*",
    "[ERRO 03]*No. BALANCA INVALIDO*",
    "[ERRO 04]*INDICE INICIAL NAO DISPONIVEL*",
    "[ERRO 05]*INDICE FINAL NAO DISPONIVEL*",
    "[ERRO 06]*INDICE INICIAL > INDICE FINAL*",
    "[ERRO 58]*Indice invalido*",
    "[ERRO 07]*TIPO DE DESCARGA NAO DISPONIVEL*",
    "[ERRO 08]*ERRO NO FECHAMENTO DO ARQUIVO DE DESCARGA*",
    "[ERRO 20]*RECEITA NAO DISPONIVEL*",
    "[ERRO 21]*RECEITA INICIAL > RECEITA FINAL*",
    "[ERRO 24]*BAUD ERRADO*",
    "[ERRO 25]*PARIDADE ERRADA*",
    "[ERRO 26]*DATABITS ERRADO*",
    "[ERRO 27]*STOPBITS ERRADO*",
    "[ERRO 28]*PORTA OU CANAL ERRADO*",
    "[ERRO 29]*INFO DA BALAN\xC7" "A ERRADA*",  // Windows-1252 C with cedilla
    "[ERRO 30]*PLATAFORMA ERRADA*",
    "[ERRO 31]*RADIO INCORRETO*",
    "[ERRO 09]*ERRO NA ABERTURA DO ARQUIVO*",
    "[ERRO 13]*ERRO GRAVANDO ARQUIVO*",
    "[ERRO 14]*CONTEUDO DO ARQUIVO INVALIDO*",
    "[ERRO 15]*EXCESSO DE DADOS NO ARQUIVO*",
    "[ERRO 57]*Nome do arquivo indefinido*",
    "[ERRO 98]*ERRO MONTANDO O COMANDO*",
    "[ERRO 10]*ERRO ENVIANDO O COMANDO*",
    "[ERRO 11]*ERRO RECEBENDO DADOS DA BALANCA*",
    "[ERRO 12]*ENQ NAO ENVIADO*",
    "[ERRO 80]*COMANDO INVALIDO*",
    "[ERRO 81]*ERRO RECEBENDO A CONFIRMACAO*",
    "[ERRO 17]*ERRO NO ENVIO DE DADOS A BALANCA*",
    "[ERRO 18]*TERMINADOR NAO ENVIADO*",
    "[ERRO 23]*SENHA ERRADA*",
    "[ERRO 52]*Senha indefinida*",
    "[ERRO 50]*Identificador indefinido*",
    "[ERRO 51]*Identificador invalido*",
    "[ERRO 53]*Data indefinida*",
    "[ERRO 54]*Data invalida*",
    "[ERRO 55]*Hora indefinida*",
    "[ERRO 56]*Hora invalida*",
    "[ERRO 22]*MOEDA FORA DO RANGE*",
};

// The console banner's rule.
const char kDashLine[] =
    "-------------------------------------------------------------------------------";
// The first line of a command-line run in the result file: software that
// reads the file looks for it to find where a run begins.
const char kRunStartLine[] = "*--------------------------------------------*";

}  // namespace

const uint8_t ConsoleCharTable[256] = {
    0xFE, 0xFE, 0x02, 0x03, 0x03, 0x05, 0x06, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
    0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
    0xFE, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0x7C, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0x2C, 0xFB, 0xF8, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE7, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE8, 0x98,
};

const char* MessageText(int code) { return code >= 0 && code < MSG_COUNT ? kMessages[code] : nullptr; }

CInfo::CInfo() {
    std::memset(message, 0, sizeof message);
    console = stdout;
    lastResult = static_cast<int32_t>(static_cast<uint32_t>(lastResult) & ~0xFFu);
}

CInfo::~CInfo() {
    mode = REPORT_CLOSED;
    FreeQueue();
}

void CInfo::FreeQueue() {
    if (queue && queuedCommand) {
        for (CPtrSlot* s = queue->Head(); s;) {
            CPtrSlot* next = s->next;
            if (s->item == queuedCommand)
                queue->CPtrList::Remove(s);
            s = next;
        }
    }
    queuedCommand = nullptr;
    delete queue;
    queue = nullptr;
    listText.clear();
}

int CInfo::SetMode(int newMode) {
    if (newMode != REPORT_CONSOLE && newMode != REPORT_FILE)
        return 4;
    int previous = mode;
    mode = static_cast<uint8_t>(newMode);
    return previous;
}

void CInfo::SetConsole(FILE* stream, int utf8) {
    console = stream ? stream : stdout;
    consoleUtf8 = utf8 < 0 ? -1 : (utf8 ? 1 : 0);
}

void CInfo::GatherConsole() {
    if (mode != REPORT_CONSOLE || gatherStream)
        return;
    gatherStream = open_memstream(&gathered, &gatheredSize);
    if (!gatherStream)
        return;  // shown line by line, as ever
    gatheredFrom = console;
    console = gatherStream;
}

void CInfo::ShowGathered() {
    if (!gatherStream)
        return;
    console = gatheredFrom;
    std::fclose(gatherStream);
    gatherStream = nullptr;
    std::fflush(console);
    // A terminal takes one write whole, before or after any other writer's.
    const int fd = fileno(console);
    if (fd >= 0)
        plat::WriteAll(fd, gathered, gatheredSize);
    else
        std::fwrite(gathered, 1, gatheredSize, console);
    std::fflush(console);
    std::free(gathered);
    gathered = nullptr;
    gatheredSize = 0;
}

int CInfo::ConsoleIsUtf8() {
    if (consoleUtf8 < 0)
        return plat::ConsoleIsUtf8();
    return consoleUtf8;
}

void CInfo::WriteShown(FILE* stream, const void* text, size_t count, int utf8) {
    const uint8_t* p = static_cast<const uint8_t*>(text);
    char out[256];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        out[used++] = static_cast<char>(ConsoleCharTable[p[i]]);
        if (used == sizeof out || i + 1 == count) {
            plat::ConsoleWriteTo(stream, out, used, plat::CODEPAGE_850, utf8);
            used = 0;
        }
    }
}

void CInfo::WriteConsole(const void* text, int n, int crlf) {
    if (text) {
        size_t count = n > 0 ? static_cast<size_t>(n) : std::strlen(static_cast<const char*>(text));
        WriteShown(console, text, count, ConsoleIsUtf8());
    }
    if (crlf)
        std::fwrite("\r\n", 1, 2, console);
    std::fflush(console);
}

namespace {

// Report text as a terminal shows it: through the console's table, in the
// terminal's character set.
std::string ShownOnTerminal(const std::string& text) {
    std::string mapped(text);
    for (char& c : mapped)
        c = static_cast<char>(ConsoleCharTable[static_cast<unsigned char>(c)]);
    return plat::TerminalText(mapped.data(), mapped.size(), plat::CODEPAGE_850);
}

}  // namespace

void CInfo::ShowLine(FILE* stream, const std::string& line) {
    const std::string shown = ShownOnTerminal(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stream);
    std::fflush(stream);
}

void CInfo::TellCause(const std::string& cause) {
    if (cause.empty() || !plat::StreamIsTerminal(stderr))
        return;
    const std::string line = programName + ": " + plat::TerminalPlainText(cause) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void CInfo::ExplainLastFailure(const std::string& cause) {
    if (!failures.empty() && !failures.back().line.empty() && failures.back().cause.empty() &&
        !failures.back().shown)
        failures.back().cause = cause;
}

void CInfo::ShowLost(const std::string& kept) {
    // A pipe or a file gets the report's bytes as they are; a terminal, what
    // it can show.
    if (!plat::StreamIsTerminal(stderr)) {
        std::fwrite(kept.data(), 1, kept.size(), stderr);
        return;
    }
    const bool ended = !kept.empty() && kept.back() == '\n';
    const std::string shown = ShownOnTerminal(kept.substr(0, kept.size() - (ended ? 1 : 0))) + (ended ? "\n" : "");
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

int CInfo::AppendResultFile(const void* text, int n, int newline) {
    const size_t count =
        !text ? 0 : n > 0 ? static_cast<size_t>(n) : std::strlen(static_cast<const char*>(text));
    std::string line(static_cast<const char*>(text ? text : ""), count);
    if (newline)
        line += '\n';
    return AppendLine(std::move(line), false);
}

int CInfo::AppendLine(std::string line, bool endLine) {
    bool inFile;
    {
        // The line is under way from here, its wait for another program's
        // lock on the file included: an interrupt that is to end the run
        // once nothing is owed waits for it. The line lock is let go before
        // the window closes, so that the ending hook that may run as it
        // closes finds the lines as they are.
        plat::WriteWindow window;
        // The end line and the lines kept before it are owed, and so are the
        // lines of an edit of the broadcast list: the signal does not cut
        // them.
        std::optional<plat::OwedWrite> owed;
        if (endLine || editWindow)
            owed.emplace();
        std::lock_guard<std::mutex> hold(lineLock);
        if (!endLine) {
            keptLines.push_back(std::move(line));
        } else if (!endLineQueued) {
            keptLines.push_back(std::move(line));
            endLineQueued = true;
        }
        // An owed line is never kept for later: no later line may come.
        inFile = WriteKept(!owed);
    }
    if (inFile)
        return 1;
    std::lock_guard<std::mutex> hold(lineLock);
    ShowKept();
    return 0;
}

bool CInfo::WriteKept(bool mayKeep) {
    // Lines that the load's interrupt cut go in first, in their order.
    while (!resultFileLost && !keptLines.empty()) {
        // The whole line goes in one append: lines that other programs
        // append to the same file at the same time never come inside it.
        std::string bytes;
        plat::AppendText(bytes, keptLines.front().data(), keptLines.front().size());
        const int error = plat::AppendShared(RESULT_FILE_NAME, bytes.data(), bytes.size());
        if (error == 0) {
            keptLines.pop_front();
            continue;
        }
        // A write that only the load's interrupt cut (its file system gave
        // it up) is no failure of the file: the line is kept and goes in
        // with the next one, or with the end line.
        if (mayKeep && error == EINTR && plat::InterruptTaken() != 0)
            return true;
        // The report is where a run's outcome is read; when it cannot take
        // it, say so where the user still sees it, once.
        resultFileLost = 1;
        std::fprintf(stderr, "%s %s: %s\n", MessageText(MSG_FILE_WRITE), RESULT_FILE_NAME, std::strerror(error));
        // Where the name itself was refused (a link not followed, no file),
        // a person at a terminal is told why.
        TellCause(plat::WrittenRefusal(error));
    }
    return keptLines.empty();
}

void CInfo::ShowKept() {
    // The file keeps the run's lines up to the first that it refused, with
    // no gap: that line and every later one are shown on standard error
    // instead, even where a shorter one would still fit.
    for (const std::string& kept : keptLines)
        ShowLost(kept);
    keptLines.clear();
    std::fflush(stderr);
}

namespace {

// Whether a report line tells of a failure: an error line, the status line
// written after one, or an edit of the broadcast list that failed.
bool TellsFailure(const char* text) {
    return std::strncmp(text, "[ERRO ", 6) == 0 || std::strncmp(text, "[ESTADO ]", 9) == 0 ||
           std::strncmp(text, "[EDITAR ]*ERRO ", 15) == 0;
}

}  // namespace

void CInfo::Line(const char* text) {
    if (holdLines) {
        heldLines.push_back(text ? text : "");
        return;
    }
    const bool failure = text && TellsFailure(text);
    const bool errorLine = failure && std::strncmp(text, "[ERRO ", 6) == 0;
    // A file that a failed write left torn is told at once, with the line
    // that reports the failure: the run may end by a signal before the end.
    const bool fileLeft = errorLine && plat::FileLeftNoted();
    if (mode == REPORT_CONSOLE) {
        WriteConsole(text, 0, 1);
        if (fileLeft)
            WriteConsole(plat::TakeFailureNote().c_str(), 0, 1);
        return;
    }
    // The cause noted for the failure goes with its error line, not with the
    // status line after it.
    const std::string cause = errorLine ? plat::TakeFailureNote() : "";
    const bool inFile = AppendResultFile(text, 0, 1) != 0;
    if (!failure)
        return;
    failures.push_back({text, cause, !inFile});
    // A line that went to standard error has its cause right after it.
    if (!inFile)
        TellCause(cause);
    else if (fileLeft)
        TellNow(failures.back());
}

void CInfo::TellNow(Failure& failure) {
    if (!plat::StreamIsTerminal(stderr))
        return;
    std::fprintf(stderr, "%s: ", programName.c_str());
    ShowLine(stderr, failure.line);
    TellCause(failure.cause);
    failure.shown = true;
}

void CInfo::TellFileLeft(void* arg) {
    CInfo* info = static_cast<CInfo*>(arg);
    // The hooks run side by side: where the end line is owed, its hook
    // writes this line before it (WriteOwedEndLine).
    if (!plat::FileLeftNoted() || info->EndLineHookWrites())
        return;
    // The run ends by a signal before the line that reports the failure:
    // the report gets it now, and a person at the terminal is told.
    Failure failure{MessageText(MSG_FILE_WRITE), plat::TakeFailureNote(), false};
    if (info->AppendResultFile(failure.line.data(), 0, 1) != 0)
        info->TellNow(failure);
    else
        info->TellCause(failure.cause);
}

void CInfo::Report(int code) {
    const char* text = MessageText(code);
    if (text)
        Line(text);
}

void CInfo::ConsoleLine(const char* text) {
    if (mode == REPORT_CONSOLE)
        WriteConsole(text, 0, 1);
}

// A console-only line such as "[OK     ]*text*": plain Windows-1252 text like
// the menus', without the report's character table.
void CInfo::PrintTagged(const char* tag, const char* text) {
    char line[sizeof message + 32];
    int n = std::snprintf(line, sizeof line, "%s*%s*\n", tag, text ? text : "");
    if (n < 0)
        return;
    size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    plat::ConsoleWriteTo(console, line, length, plat::CODEPAGE_1252, ConsoleIsUtf8());
    std::fflush(console);
}

void CInfo::Phase(const char* text) {
    if (mode != REPORT_CONSOLE)
        return;
    char tag[16];
    std::snprintf(tag, sizeof tag, "[FASE %2.2d]", static_cast<int>(phase));
    PrintTagged(tag, text);
    if (++phase >= 100)
        phase = 0;
}

void CInfo::Ok(const char* text) {
    if (mode == REPORT_CONSOLE)
        PrintTagged("[OK     ]", text);
}

void CInfo::Warn(const char* text) {
    if (mode == REPORT_CONSOLE)
        PrintTagged("[AVISO  ]", text);
}

std::string ProgramName(const char* fileName) {
    std::string name = fileName ? fileName : "";
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

void CInfo::Begin(const char* fileName, int major, int minor) {
    const char* name = fileName ? fileName : "";
    if (mode == REPORT_CONSOLE) {
        // The program's name without the ".exe" that the result file shows.
        std::snprintf(message, sizeof message, "%s - ver %d.%d", ProgramName(name).c_str(), major, minor);
        Line(kDashLine);
        Line(message);
        Line(kDashLine);
        return;
    }
    programName = ProgramName(name);
    // Where a signal ends the run before a torn file's error line, that is
    // written first.
    plat::AddEndingHook(TellFileLeft, this);
    // Other software reads these two lines as they stand.
    Line(kRunStartLine);
    std::snprintf(message, sizeof message, "[INICIO ] %s - ver %d.%d  (WIN32)", name, major, minor);
    Line(message);
}

std::string CInfo::EndLine(const char* fileName) const {
    return std::string(mode == REPORT_CONSOLE ? "" : "[FINAL  ] ") + "Encerrando " + (fileName ? fileName : "");
}

void CInfo::End(const char* fileName) {
    std::snprintf(message, sizeof message, "%s", EndLine(fileName).c_str());
    if (!endLineOwed.load() || mode != REPORT_FILE) {
        Line(message);
        return;
    }
    // Where the ending hook has written it, the process has ended already.
    AppendLine(std::string(message) + "\n", true);
}

void CInfo::OweEndLine(const char* fileName) {
    if (mode != REPORT_FILE)
        return;
    owedEndName = fileName ? fileName : "";
    endLineOwed.store(true);
    plat::AddEndingHook(WriteOwedEndLine, this);
}

void CInfo::WriteOwedEndLine(void* arg) {
    CInfo* info = static_cast<CInfo*>(arg);
    if (!info->EndLineHookWrites())
        return;
    // After the line under way, if any (whoever ends the process as a line
    // closes has let go of this lock before); kept until the process has
    // ended, so that no line of the load comes after the end line. The
    // kept lines go first; the end line once, unless it is in already.
    info->lineLock.lock();
    // A file that a failed put-back left torn, which no error line has
    // told yet, is told before the end line (as TellFileLeft does where no
    // end line is owed).
    std::string cause;
    if (plat::FileLeftNoted() && !(info->endLineQueued && info->keptLines.empty())) {
        cause = plat::TakeFailureNote();
        const std::string line = std::string(MessageText(MSG_FILE_WRITE)) + "\n";
        info->keptLines.insert(info->endLineQueued ? info->keptLines.end() - 1 : info->keptLines.end(), line);
    }
    if (!info->endLineQueued) {
        info->keptLines.push_back(info->EndLine(info->owedEndName.c_str()) + "\n");
        info->endLineQueued = true;
    }
    if (!info->WriteKept(false))
        info->ShowKept();
    info->TellCause(cause);
}

bool CInfo::EndLineHookWrites() const { return endLineOwed.load() && plat::EndsInOrder(); }

void CInfo::FormatPrefix(char* buffer, const CRequest* request) {
    if (!buffer)
        return;
    if (!request) {
        buffer[0] = 0;
        return;
    }
    unsigned char c = static_cast<unsigned char>(request->command);
    char letter = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    int64_t block = request->blockNumber;
    if (block >= 0)
        std::sprintf(buffer, "[%c%6.6ld]", letter, static_cast<long>(block > 999999 ? 999999 : block));
    else
        std::sprintf(buffer, "[%c-%5.5ld]", letter, static_cast<long>(-block > 99999 ? 99999 : -block));
}

namespace {
int DataLength(const CRequest* r) {
    int32_t n = r->dataLength;
    if (n < 0)
        return 0;
    return n > REQ_DATA_SIZE - 1 ? REQ_DATA_SIZE - 1 : static_cast<int>(n);
}
}  // namespace

void CInfo::ShowData(CRequest* request) {
    if (mode != REPORT_CONSOLE || !request)
        return;
    FormatPrefix(message, request);
    int length = DataLength(request);
    if (length == 0) {
        WriteConsole(message, 0, 1);
        return;
    }
    int prefix = static_cast<int>(std::strlen(message));
    int width = 79 - prefix;
    if (length < width)
        width = length;
    for (int at = 0; at < length; at += width) {
        int n = length - at < width ? length - at : width;
        WriteConsole(message, prefix, 0);
        WriteConsole(request->data + at, n, 1);
    }
}

int CInfo::LogReply(CRequest* request) {
    if (!request)
        return 1;
    if (mode == REPORT_CONSOLE) {
        ShowData(request);
        return 1;
    }
    FormatPrefix(message, request);
    std::string line(message);
    line.append(reinterpret_cast<const char*>(request->data.Read()), static_cast<size_t>(DataLength(request)));
    return AppendResultFile(line.data(), static_cast<int>(line.size()), 1);
}

int CInfo::ResultMessage(int result, char command) {
    int code;
    switch (result) {
    case SUCCESS: code = MSG_COMMAND_SENT; break;
    case BAD_CON: code = MSG_NO_CONNECTION; break;
    case BAD_BAUD: code = MSG_BAD_BAUD; break;
    case BAD_PARITY: code = MSG_BAD_PARITY; break;
    case BAD_DATABIT: code = MSG_BAD_DATABITS; break;
    case BAD_STOPBIT: code = MSG_BAD_STOPBITS; break;
    case BAD_CHANNEL: code = MSG_BAD_PORT; break;
    case BAD_SCALE: code = MSG_BAD_SCALE; break;
    case BAD_DATE: code = MSG_BAD_DATE; break;
    case BAD_HOUR: code = MSG_BAD_TIME; break;
    case BAD_INIIDX: code = MSG_NO_FIRST_INDEX; break;
    case BAD_ENDIDX: code = MSG_NO_LAST_INDEX; break;
    case BAD_RANGE: code = MSG_FIRST_AFTER_LAST; break;
    case BAD_COMMAND: code = MSG_BAD_COMMAND; break;
    default: code = MSG_SEND_COMMAND; break;
    }
    int success;
    switch (command) {
    case CMD_ENQ: case 'E': case 'M': case 'S': case 'V': case 'X': case 'c': case 's':
        success = MSG_COMMAND_SENT; break;
    case 'A': success = MSG_RECIPES_CLEARED; break;
    case 'B': success = MSG_STAMP_SET; break;
    case 'C': case 'H': case 'I': case 'K': case 'O': case 'Q': case 'U': case 'Y': case 'e':
    case 'f': case 'n': case 'r':
        success = MSG_LOAD_DONE; break;
    case 'D': case 'F': case 'G': case 'L': case 'N': case 'R': case 'd':
        success = MSG_UNLOAD_DONE; break;
    case 'J': success = MSG_CURRENCY_LOADED; break;
    case 'P': success = MSG_SCALE_CONFIGURED; break;
    case 'T': success = MSG_TOTALS_CLEARED; break;
    case 'W': success = MSG_CLOCK_SET; break;
    case 'Z': case 'z': success = MSG_INDICES_CLEARED; break;
    default: return MSG_BAD_COMMAND;
    }
    return result == SUCCESS ? success : code;
}

int CInfo::ReportResult(CRequest* request) {
    if (!request || !request->machine)
        return 0;
    Report(ResultMessage(request->machine->Result(), request->command));
    return 1;
}

void CEnqReq::PutData(int32_t block) {
    blockNumber = block;
    theInfo.LogReply(this);
}
