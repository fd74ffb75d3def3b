var s='\u00e9';while(s.length<65536)s+=s;for(;;)t=escape(s);
