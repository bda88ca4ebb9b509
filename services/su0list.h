// su0list: (module under construction)
#pragma once
