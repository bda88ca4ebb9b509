// su0inifi: (module under construction)
#pragma once
