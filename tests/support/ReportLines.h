// Report lines of a broadcast load, as the programs write them (without the
// line end): a command sent, a command that could not be sent, and the
// notice of an interrupt that takes the scales out of the broadcast state.
#pragma once

inline constexpr char kSent[] = "[OK     ]*COMANDO ENVIADO*";
inline constexpr char kSendError[] = "[ERRO 10]*ERRO ENVIANDO O COMANDO*";
inline constexpr char kLeavingNotice[] =
    "[AVISO  ]*INTERROMPIDO: TIRANDO AS BALANCAS DO ESTADO DE BROADCAST;"
    " UMA SEGUNDA INTERRUPCAO ENCERRA O PROGRAMA DE IMEDIATO*";
