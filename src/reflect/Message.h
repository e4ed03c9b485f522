#pragma once
// The reflected base of every message one object sends another. Messages are
// created, delivered and released on one thread (the count is not atomic).
#include <cstdint>

#include "core/Name.h"
#include "reflect/RTTIType.h"

class Message : public RTTIObject {
  RTTI_DECLARE_CLASS(Message)

 public:
  // Hands the message to the receiver's OnMessage, holding a reference for the
  // call; when no other reference remains afterwards the message is deleted and
  // `message` set to null. A new message has no references, so delivering it
  // once deletes it; keep it by AddRef before and Release after.
  static void Deliver(Message*& message, RTTIObject& receiver);

  void AddRef() { ++m_refCount; }
  // Drops one reference; deletes the message and nulls the pointer at zero.
  static void Release(Message*& message);
  int32_t RefCount() const { return m_refCount; }

  // Sees every delivery before the receiver does; null for none. Main thread.
  using DeliveryHook = void (*)(Message* message, RTTIObject& receiver);
  static void SetDeliveryHook(DeliveryHook hook);

  // The object the message concerns, or null; not owned.
  RTTIObject* GetSource() const { return m_source; }
  void SetSource(RTTIObject* source) { m_source = source; }

  // A name the message carries for scripts (whose hit, whose death); empty here.
  virtual Name GetSourceName() const { return Name(); }

 private:
  RTTIObject* m_source = nullptr;
  int32_t m_refCount = 0;
};
