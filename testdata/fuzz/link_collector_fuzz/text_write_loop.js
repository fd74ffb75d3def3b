s="x";while(s.length<1e6)s+=s;o={};for(;;)o.p=s;
