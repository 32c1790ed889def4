# Copies the generated schema source from IN to OUT with the enum value arrays
# given external linkage, so the module exports them with the descriptors.
file(READ ${IN} text)
string(REPLACE "static const ProtobufCEnumValue " "const ProtobufCEnumValue " text "${text}")
string(REPLACE "static const ProtobufCEnumValueIndex " "const ProtobufCEnumValueIndex " text "${text}")
file(WRITE ${OUT} "${text}")
