/* never closed
 a \x00 @#` ÿþ