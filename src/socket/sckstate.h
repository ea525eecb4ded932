#ifndef ZU_SOCKET_SCKSTATE_H
#define ZU_SOCKET_SCKSTATE_H

#include <zu/base/object.h>
#include <zu/socket.h>

// One saved set of notification settings (SaveState / RestoreState).
class zuSocketState : public zuObject {
public:
    zuSocketFlags m_ioFlags = zuSOCKET_FLAG_NONE;
    zuSocketEventFlags m_notifyFlags = 0;
    bool m_notifyEnabled = false;
    void* m_clientData = nullptr;
};

#endif
