-- Script tables of reflected objects. The engine calls static_init once with the
-- kind tag of plain objects, then new(object, text) for each object that needs a
-- table. A table holds the tag at [1] and the object (light userdata) at [2]; the
-- engine sets [2] to false when the object dies, after which attributes read as nil.
local RTTIObjectGlue = {}

local kindTag = nil

-- Native methods of each class, asked of the engine once per class name.
local methodsByClass = {}

local function MethodsOf(className)
  local methods = methodsByClass[className]
  if methods == nil then
    methods = {}
    rtti.RegisterLuaMethods(className, methods)
    methodsByClass[className] = methods
  end
  return methods
end

-- Members every object table answers before its class's methods and attributes.
local common = {}

-- obj:Get(name [, unpack]) reads an attribute even when a method shares its name.
function common.Get(self, name, unpack)
  return rtti.GetAttribute(self, name, unpack)
end

-- obj:Set(name, values...) writes one; answers what rtti.SetAttribute answers.
function common.Set(self, name, ...)
  return rtti.SetAttribute(self, name, ...)
end

function common.GetClassName(self)
  return rtti.GetClassName(self)
end

local ObjectMeta = {}

ObjectMeta.__index = function(self, key)
  local member = common[key]
  if member ~= nil then
    return member
  end
  if not rawget(self, 2) then
    return nil
  end
  local className = rtti.GetClassName(self)
  if className ~= nil then
    local method = MethodsOf(className)[key]
    if method ~= nil then
      return method
    end
  end
  return rtti.GetAttribute(self, key)
end

-- Writes to attribute names set the attribute; other keys are kept in the table,
-- so scripts can still hang their own data on an object.
ObjectMeta.__newindex = function(self, key, value)
  if type(key) == "string" and rawget(self, 2)
      and select("#", rtti.GetAttribute(self, key)) > 0 then
    rtti.SetAttribute(self, key, value)
  else
    rawset(self, key, value)
  end
end

function RTTIObjectGlue.static_init(tag)
  kindTag = tag
end

function RTTIObjectGlue.new(object, text)
  local t = { kindTag, object }
  return setmetatable(t, ObjectMeta)
end

return RTTIObjectGlue
