// dt0date: (module under construction)
#pragma once
