// The device record: one box found by discovery, also the login record of the
// session. Plain data; whoever holds a record owns it (the discovery list owns
// its records, hooks receive records they must copy to keep).
#pragma once

#include <netinet/in.h>

struct tq_device {
    tq_device* prev = nullptr;  // membership of the discovery list
    tq_device* next = nullptr;
    char mac[32] = {};
    char ip[32] = {};  // sender address of the box's answers; the list key
    char fw_device_type[64] = {};
    char device_id[48] = {};  // on a login record: the client id
    char p2pUuid[32] = {};
    char device_name[512] = {};  // on a login record: the client name
    int port = 0;
    int suppServ = 0;
    char miscellaneous[32] = {};
    int life = 0;    // probe credit
    int online = 0;  // 1 once described
    char username[64] = {};
    char password[64] = {};
    char model[64] = {};
    int unicastSocket = 0;  // 0 when none
    sockaddr_in unicastAddr = {};
    int loginPort = 0;
    // On a login record: the box is reached through the remote-access tunnel
    // (ip and loginPort are then the tunnel's local end).
    int viaTunnel = 0;
};
