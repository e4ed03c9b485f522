-- navdemo actions: the cases queued through the script functions. navdemo spawns
-- the entities, hands each case a probe action already queued on the entity, steps
-- world 0 and prints what became of them.

-- A sleep of a time and a number of updates; nil keeps an attribute's default.
function QueueSleep(entity, probe, time, frames)
  local sleep = rtti.CreateAction("SleepAction")
  if time then rtti.SetAttribute(sleep, "Time", time) end
  if frames then rtti.SetAttribute(sleep, "Frames", frames) end
  rtti.AddSubActionToAction(probe, sleep)
end

-- A turn to face the target.
function QueueTurn(entity, probe, target)
  rtti.AddSubActionToAction(probe, game.CreateTurnToAction(target))
end

-- After one update, an attach to the target's transform (which 0) or to a joint
-- it does not have (which 1).
function QueueAttach(entity, probe, target, which)
  local wait = rtti.CreateAction("SleepAction")
  rtti.SetAttribute(wait, "Frames", 1)
  rtti.AddSubActionToAction(probe, wait)
  local joint = ""
  if which == 1 then joint = "NoSuchJoint" end
  rtti.AddSubActionToAction(probe, game.CreateAttachAction(target, joint))
end

-- The speed scaler moved by +20, and by +20 then -20.
function Scaler(up, back)
  game.AdjustLocomotionSpeedScaler(up, 20)
  game.AdjustLocomotionSpeedScaler(back, 20)
  game.AdjustLocomotionSpeedScaler(back, -20)
  return game.GetLocomotionSpeedScaler(up), game.GetLocomotionSpeedScaler(back)
end

-- "HasActions" of a fresh queue, after a sleep is queued, after the queue is cleared.
function QueueAnswers(queue)
  local fresh = rtti.GetAttribute(queue, "HasActions")
  rtti.AddAction(queue, rtti.CreateAction("SleepAction"))
  local queued = rtti.GetAttribute(queue, "HasActions")
  rtti.ClearActions(queue)
  return fresh, queued, rtti.GetAttribute(queue, "HasActions")
end

-- Looking at nothing, twice: the agent rewrites its one slot.
function LookTwice(entity, other)
  game.LookAt(entity, nil)
  game.LookAt(entity, nil, true)
end
