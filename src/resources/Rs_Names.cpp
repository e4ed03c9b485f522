#include "resources/RsRef.h"
#include "resources/RsManager.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_IoMgr.h"
