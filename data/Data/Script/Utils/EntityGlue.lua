-- Script tables of entities. The engine calls static_init once with the kind tags of
-- entity tables and component references, then new(entity) for each entity that
-- needs a table. An entity table holds its tag at [1] and the entity (light
-- userdata) at [2]; the engine sets [2] to false when the entity dies. A component
-- reference holds its tag at [1], the entity's table at [2] and the component's
-- class name at [3], and reaches the component afresh on every use.
local EntityGlue = {}

local entityTag = nil
local componentTag = nil

local ComponentMeta = {}

ComponentMeta.__index = function(self, key)
  if key == "Get" then
    return function(ref, name, unpack) return rtti.GetAttribute(ref, name, unpack) end
  elseif key == "Set" then
    return function(ref, name, ...) return rtti.SetAttribute(ref, name, ...) end
  end
  return rtti.GetAttribute(self, key)
end

ComponentMeta.__newindex = function(self, key, value)
  rtti.SetAttribute(self, key, value)
end

local EntityMeta = {}

local entityMembers = {}

-- entity:Component(className) gives a reference to the entity's component of that
-- class, whether or not it has one yet.
function entityMembers.Component(self, className)
  return setmetatable({ componentTag, self, className }, ComponentMeta)
end

function entityMembers.GetName(self)
  return rtti.GetName(self)
end

function entityMembers.GetClassName(self)
  return rtti.GetClassName(self)
end

function entityMembers.Get(self, name, unpack)
  return rtti.GetAttribute(self, name, unpack)
end

function entityMembers.Set(self, name, ...)
  return rtti.SetAttribute(self, name, ...)
end

EntityMeta.__index = function(self, key)
  local member = entityMembers[key]
  if member ~= nil then
    return member
  end
  if not rawget(self, 2) then
    return nil
  end
  return rtti.GetAttribute(self, key)
end

function EntityGlue.static_init(entity, component)
  entityTag = entity
  componentTag = component
end

function EntityGlue.static_shutdown()
end

function EntityGlue.new(entity)
  return setmetatable({ entityTag, entity }, EntityMeta)
end

return EntityGlue
