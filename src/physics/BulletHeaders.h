#pragma once
// The one way in to Bullet's headers. The library is the distribution's
// single-precision release build; its headers change their class layouts under
// DEBUG and _DEBUG, so those are kept away from them whatever our build defines.
#pragma push_macro("DEBUG")
#pragma push_macro("_DEBUG")
#undef DEBUG
#undef _DEBUG
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionShapes/btConvexPointCloudShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <btBulletDynamicsCommon.h>
#pragma pop_macro("_DEBUG")
#pragma pop_macro("DEBUG")

#if defined(BT_USE_DOUBLE_PRECISION)
#error "the engine talks to Bullet in single precision"
#endif
