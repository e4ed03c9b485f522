-- Runs once in the input script's own state when the input devices start. The
-- game calls Bind_Gamepad for every player it adds, with the name of the gamepad
-- of the player's number: "StandardPad" for a mapped controller, the joystick's own
-- name for any other, "" when there is none. It maps that player's devices onto
-- the player's virtual pad. Codes and buttons the host has not defined are
-- skipped, so the script also runs where only part of them exists.

local function Button(code, button, player)
  if code ~= nil and button ~= nil then BindButton(code, button, player) end
end

local function Axis(code, stick, axis, invert, player)
  if code ~= nil and stick ~= nil and axis ~= nil then
    BindAxis(code, stick, axis, invert, player)
  end
end

local function BindAll(list, player)
  for _, pair in ipairs(list) do
    Button(_G[pair[1]], _G[pair[2]], player)
  end
end

-- Both kinds of pad: the first ten buttons and the pad directions.
local PadButtons = {
  {"kINPUT_GamepadButton1", "BUTTON_A"},
  {"kINPUT_GamepadButton2", "BUTTON_B"},
  {"kINPUT_GamepadButton3", "BUTTON_X"},
  {"kINPUT_GamepadButton4", "BUTTON_Y"},
  {"kINPUT_GamepadButton5", "BUTTON_ShoulderLeft"},
  {"kINPUT_GamepadButton6", "BUTTON_ShoulderRight"},
  {"kINPUT_GamepadButton7", "BUTTON_Back"},
  {"kINPUT_GamepadButton8", "BUTTON_Start"},
  {"kINPUT_GamepadButton9", "BUTTON_StickLeft"},
  {"kINPUT_GamepadButton10", "BUTTON_StickRight"},
  {"kINPUT_DPadUp", "BUTTON_DPadUp"},
  {"kINPUT_DPadDown", "BUTTON_DPadDown"},
  {"kINPUT_DPadLeft", "BUTTON_DPadLeft"},
  {"kINPUT_DPadRight", "BUTTON_DPadRight"},
}

-- A mapped controller's triggers are buttons 11 and 12.
local StandardTriggers = {
  {"kINPUT_GamepadButton11", "BUTTON_TriggerLeft"},
  {"kINPUT_GamepadButton12", "BUTTON_TriggerRight"},
}

-- The first player also plays on the keyboard and the mouse.
local KeyboardButtons = {
  {"kINPUT_KeyEscape", "BUTTON_Start"},
  {"kINPUT_KeyBack", "BUTTON_Back"},
  {"kINPUT_KeySpace", "BUTTON_A"},
  {"kINPUT_KeyE", "BUTTON_A"},
  {"kINPUT_KeyF", "BUTTON_B"},
  {"kINPUT_KeyQ", "BUTTON_X"},
  {"kINPUT_KeyR", "BUTTON_Y"},
  {"kINPUT_KeyUp", "BUTTON_DPadUp"},
  {"kINPUT_KeyDown", "BUTTON_DPadDown"},
  {"kINPUT_KeyLeft", "BUTTON_DPadLeft"},
  {"kINPUT_KeyRight", "BUTTON_DPadRight"},
  {"kINPUT_MouseButton0", "BUTTON_TriggerRight"},
  {"kINPUT_MouseButton1", "BUTTON_TriggerLeft"},
}

function Bind_Gamepad(player, padName)
  BindAll(PadButtons, player)
  -- Up and left read negative on every pad, as on the virtual pad.
  Axis(kINPUT_GamepadLeftStickX, STICK_Left, STICKAXIS_X, false, player)
  Axis(kINPUT_GamepadLeftStickY, STICK_Left, STICKAXIS_Y, false, player)
  if padName == "StandardPad" then
    BindAll(StandardTriggers, player)
    Axis(kINPUT_GamepadRightStickX, STICK_Right, STICKAXIS_X, false, player)
    Axis(kINPUT_GamepadRightStickY, STICK_Right, STICKAXIS_Y, false, player)
  elseif padName ~= "" then
    -- Plain joysticks mostly carry the right stick on their third and fourth axes.
    Axis(kINPUT_GamepadLeftStickZ, STICK_Right, STICKAXIS_X, false, player)
    Axis(kINPUT_GamepadRightStickX, STICK_Right, STICKAXIS_Y, false, player)
  end
  if player == 0 then
    BindAll(KeyboardButtons, player)
    Axis(kINPUT_KeyA, STICK_Left, STICKAXIS_X, true, player)
    Axis(kINPUT_KeyD, STICK_Left, STICKAXIS_X, false, player)
    Axis(kINPUT_KeyW, STICK_Left, STICKAXIS_Y, true, player)
    Axis(kINPUT_KeyS, STICK_Left, STICKAXIS_Y, false, player)
  end
end
