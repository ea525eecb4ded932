#ifndef ZU_NET_H
#define ZU_NET_H

// Everything public of the network library.

#include <zu/gsocket.h>
#include <zu/sckaddr.h>
#include <zu/scktls.h>
#include <zu/socket.h>
#include <zu/sckstrm.h>
#include <zu/hashmap.h>
#include <zu/protocol.h>
#include <zu/http.h>
#include <zu/https.h>
#include <zu/ftp.h>
#include <zu/url.h>
#include <zu/fileproto.h>
#include <zu/fs_inet.h>
#include <zu/tcpconn.h>
#include <zu/tcpipc.h>

#endif
