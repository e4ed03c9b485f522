-- Runs once in the input script's own state when the input devices start. The
-- game calls Bind_Gamepad for every player it adds; it maps that player's devices
-- onto the player's virtual pad. Codes and buttons the host has not defined are
-- skipped, so the script also runs where only part of them exists.

local function Button(code, button, player)
  if code ~= nil and button ~= nil then BindButton(code, button, player) end
end

local function Axis(code, stick, axis, invert, player)
  if code ~= nil and stick ~= nil and axis ~= nil then
    BindAxis(code, stick, axis, invert, player)
  end
end

local GamepadButtons = {
  {"kINPUT_GamepadButton1", "BUTTON_A"},
  {"kINPUT_GamepadButton2", "BUTTON_B"},
  {"kINPUT_GamepadButton7", "BUTTON_Back"},
  {"kINPUT_GamepadButton8", "BUTTON_Start"},
  {"kINPUT_DPadUp", "BUTTON_DPadUp"},
  {"kINPUT_DPadDown", "BUTTON_DPadDown"},
  {"kINPUT_DPadLeft", "BUTTON_DPadLeft"},
  {"kINPUT_DPadRight", "BUTTON_DPadRight"},
}

-- The first player also plays on the keyboard.
local KeyboardButtons = {
  {"kINPUT_KeyEscape", "BUTTON_Start"},
  {"kINPUT_KeyBack", "BUTTON_Back"},
  {"kINPUT_KeyE", "BUTTON_A"},
  {"kINPUT_KeyF", "BUTTON_B"},
}

function Bind_Gamepad(player, padName)
  for _, pair in ipairs(GamepadButtons) do
    Button(_G[pair[1]], _G[pair[2]], player)
  end
  Axis(kINPUT_GamepadLeftStickX, STICK_Left, STICKAXIS_X, false, player)
  Axis(kINPUT_GamepadLeftStickY, STICK_Left, STICKAXIS_Y, true, player)
  Axis(kINPUT_GamepadRightStickX, STICK_Right, STICKAXIS_X, false, player)
  Axis(kINPUT_GamepadRightStickY, STICK_Right, STICKAXIS_Y, true, player)
  if player == 0 then
    for _, pair in ipairs(KeyboardButtons) do
      Button(_G[pair[1]], _G[pair[2]], player)
    end
  end
end
