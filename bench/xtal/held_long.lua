-- Strings of the same size dropped at once.
local n = 0
for i = 1, 30000 do local m = string.rep("x", 1200000); n = n + #m // 1200000 end
print(n)
