-- Method calls on small objects that create objects.
local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:add(o) return Vec.new(self.x + o.x, self.y + o.y) end
function Vec:dot(o) return self.x * o.x + self.y * o.y end
local function run()
  local v = Vec.new(0, 0)
  local d = Vec.new(1, 2)
  local s = 0
  for i = 0, 2000000 - 1 do
    v = v:add(d)
    s = (s + v:dot(d)) % 1000003
  end
  return s
end
print(run())
