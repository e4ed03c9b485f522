-- Runs once in the main script state, before the object glue and the front end.
-- Settings every later script may read.
BootTime = BootTime or 0
print("boot: code build " .. tostring(app.GetCodeBuildVersion()))
