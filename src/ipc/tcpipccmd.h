#ifndef ZU_IPC_TCPIPCCMD_H
#define ZU_IPC_TCPIPCCMD_H

// The first byte of every message of a TCP conversation.
enum TCPIPCCommand {
    TCPIPC_CMD_EXECUTE = 1,
    TCPIPC_CMD_REQUEST = 2,
    TCPIPC_CMD_POKE = 3,
    // The question and its positive answer.
    TCPIPC_CMD_START_ADVISE = 4,
    TCPIPC_CMD_ADVISE = 6,
    TCPIPC_CMD_STOP_ADVISE = 7,
    TCPIPC_CMD_REQUEST_REPLY = 8,
    // Refusal of a question, an unknown command or a handshake.
    TCPIPC_CMD_FAIL = 9,
    // The client's opening message and the server's acceptance.
    TCPIPC_CMD_CONNECT = 10,
    TCPIPC_CMD_DISCONNECT = 11
};

#endif
