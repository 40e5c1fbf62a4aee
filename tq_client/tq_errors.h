// Result codes of the device link and the codes with a system-wide meaning.
// 0 is success; positive values other than those named here are the box's own
// error codes, passed through unchanged.
#pragma once

// Frame layer (transport).
inline constexpr int MSGRET_NO_MEMORY = -9001;    // no memory for a frame
inline constexpr int MSGRET_IO_FAILED = -9002;    // send/receive failed or short send
inline constexpr int MSGRET_PEER_CLOSED = -9003;  // peer closed the connection, broken pipe
inline constexpr int MSGRET_TIMED_OUT = -9004;    // wait for readable data timed out
inline constexpr int MSGRET_NO_BUFFER = -9005;    // no buffer supplied

// Device link.
inline constexpr int TQ_ERR_ARGUMENT = -10000;  // required argument missing, or no bookkeeping record
inline constexpr int TQ_ERR_NO_MEMORY = -10001;
inline constexpr int TQ_ERR_JSON = -10002;          // not serialisable, not JSON, no header, member missing
inline constexpr int TQ_ERR_UNKNOWN_CMD = -10003;   // no codec row; retstr holds kUnknownCmdText
inline constexpr int TQ_ERR_SEND = -10004;          // could not connect/send, or receive failed otherwise
inline constexpr int TQ_ERR_TIMEOUT = -10005;       // box did not answer in time
inline constexpr int TQ_ERR_CLOSED = -10006;        // box closed the connection (or could not connect)
inline constexpr int TQ_ERR_LOCAL_FILE = -10007;    // "lack local storage"
inline constexpr int TQ_ERR_THREAD = -10008;        // worker thread could not be started
inline constexpr int TQ_ERR_MSG_NOT_INIT = -10009;  // cloud messaging not initialised
inline constexpr int TQ_ERR_CLOUD_10000 = -10010;   // cloud service reported its error 10000
inline constexpr int TQ_ERR_VERSION = -10011;       // box "tqc_ver" newer than the client's

// Codes with a meaning across the whole program.
inline constexpr int TQ_CANCELLED = 160;  // also the state of a cancelled task
inline constexpr int TQ_SESSION_EXPIRED = 10223;
inline constexpr int TQ_DISK_SIZE_INVALID = 10305;  // a disk of size 0 in a storage answer
inline constexpr int TQ_PATH_NOT_EXIST = 10309;     // a delete counts it as done
inline constexpr int TQ_VAULT_LOCKED = 13016;
inline constexpr int TQ_PAUSE_ALL_DOWNLOADS = 10216;
inline constexpr int TQ_TRANSFER_STOP_FIRST = 20005;  // 20005..20007 end a transfer's attempts at once
inline constexpr int TQ_TRANSFER_STOP_LAST = 20007;

inline constexpr bool tqEndsTransferAttempts(int code)
{
    return code >= TQ_TRANSFER_STOP_FIRST && code <= TQ_TRANSFER_STOP_LAST;
}

// Text left in client_info::retstr after a command no codec row knows.
inline constexpr const char* kUnknownCmdText = "input cmd is not finished!";
