/*
 * Brackets each delivery with a temporary reference, so the message outlives the hook and the
 * receiver's OnMessage even if the receiver releases its own.
 */
#include "reflect/Message.h"

#include "reflect/Attribute.h"

RTTI_DEFINE_ABSTRACT_CLASS(Message, RTTIObject, kMem_Object)
RTTI_NO_ATTRIBUTES(Message)

namespace {
Message::DeliveryHook g_deliveryHook = nullptr;
}  // namespace

void Message::SetDeliveryHook(DeliveryHook hook) { g_deliveryHook = hook; }

void Message::Deliver(Message*& message, RTTIObject& receiver) {
  if (!message) return;
  message->AddRef();
  if (g_deliveryHook) g_deliveryHook(message, receiver);
  receiver.OnMessage(message);
  Release(message);
}

void Message::Release(Message*& message) {
  if (!message) return;
  // A message never given a reference goes from 0 to -1 and is deleted too.
  if (--message->m_refCount <= 0) {
    delete message;
    message = nullptr;
  }
}
